#!/usr/bin/env bash
# Installs the build folder into temporary folders, each way a user or a packager does it, and checks
# that every installed file lies under the prefix in force (and DESTDIR), nothing is written
# elsewhere, the links and the desktop entry resolve, and the installed command-line tool works.
# usage: install_test.sh BUILD SOURCE CONFIGURED_PREFIX BINDIR PROGRAM_DIR DATADIR APPSTREAM_ID GUI(ON|OFF) [BAKED_FILE]
set -uo pipefail
build=$1 src=$2 conf_prefix=$3 bindir=$4 pd=$5 datadir=$6 appid=$7 gui=$8

work=$(mktemp -d)
# Each install rewrites the build folder's install_manifest.txt: keep a user's own and put it back.
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
restore() {
  if [ -f "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

# prefix_dir PREFIX DIR: DIR as installed under PREFIX (an absolute DIR stays as it is).
prefix_dir() { case $2 in /*) echo "$2" ;; *) echo "$1/$2" ;; esac; }

# name | DESTDIR | --prefix (empty: the configured prefix)
cases=(
  "prefix||$work/prefix/opt"
  "destdir|$work/destdir||"
  "destdir_and_prefix|$work/both|/opt/veldrin-test"
)

for row in "${cases[@]}"; do
  IFS='|' read -r case_name destdir prefix _ <<<"$row|"
  final_prefix=${prefix:-$conf_prefix}
  root=$destdir$final_prefix      # where the files must be now
  topdir=${destdir:-$final_prefix} # the folder this case owns
  echo "== $case_name: DESTDIR='$destdir' prefix='$final_prefix'"
  stamp=$work/stamp.$case_name
  touch "$stamp"

  args=(--install "$build")
  [ -n "$prefix" ] && args+=(--prefix "$prefix")
  if ! DESTDIR=$destdir cmake "${args[@]}" >"$work/log.$case_name" 2>&1; then
    cat "$work/log.$case_name"
    fail "cmake --install failed"
    continue
  fi
  [ -s "$manifest" ] || { fail "no install manifest"; continue; }

  # Every file the install names lies under the prefix: the manifest names them without DESTDIR,
  # the log with it.
  while IFS= read -r f; do
    [ -z "$f" ] && continue
    case $f in "$final_prefix"/*) ;; *) fail "manifest names a file outside $final_prefix: $f" ;; esac
    [ -e "$destdir$f" ] || [ -L "$destdir$f" ] || fail "manifest names a missing file: $destdir$f"
  done <"$manifest"
  while IFS= read -r f; do
    case $f in "$root"/*) ;; *) fail "install wrote outside $root: $f" ;; esac
  done < <(sed -n -E 's/^-- (Installing|Up-to-date): ([^ ]*).*/\2/p' "$work/log.$case_name")

  # Every file now in the case's folder is in the manifest: nothing unlisted was written.
  while IFS= read -r f; do
    grep -qxF "${f#"$destdir"}" "$manifest" || fail "installed but not in the manifest: $f"
  done < <(find "$topdir" \( -type f -o -type l \))

  # Nothing appeared under the configured prefix where this case's files would go there. The change
  # time counts: an install keeps the source's modification time.
  if [ "$root" != "$conf_prefix" ]; then
    while IFS= read -r f; do
      rel=${f#"$final_prefix"/}
      other=$conf_prefix/$rel
      if [ -e "$other" ] || [ -L "$other" ]; then
        [ -n "$(find "$other" -maxdepth 0 -cnewer "$stamp")" ] && fail "written under the configured prefix: $other"
      fi
    done <"$manifest"
  fi

  # The expected layout.
  progdir=$(prefix_dir "$root" "$pd")
  bin=$(prefix_dir "$root" "$bindir")
  share=$(prefix_dir "$root" "$datadir")
  programs=(veldrin-cli)
  [ "$gui" = ON ] && programs+=(veldrin)
  expected=("$progdir/gif89a.fne" "$progdir/ImgRes/1" "$progdir/ImgRes/2" "$progdir/ImgRes/3" "$share/doc/veldrin/copyright")
  for p in "${programs[@]}"; do expected+=("$progdir/$p" "$bin/$p"); done
  if [ "$gui" = ON ]; then
    expected+=("$progdir/banner/index.html" "$progdir/banner_web.so" "$share/applications/veldrin.desktop"
      "$share/icons/hicolor/128x128/apps/veldrin.png" "$share/metainfo/$appid.metainfo.xml")
  fi
  for e in "${expected[@]}"; do [ -e "$e" ] || fail "missing: $e"; done
  for s in 1 2 3; do
    [ -n "$(ls -A "$progdir/ImgRes/$s" 2>/dev/null)" ] || fail "no frames in $progdir/ImgRes/$s"
  done

  # Links are relative and resolve to an installed file under the prefix.
  while IFS= read -r l; do
    target=$(readlink "$l")
    case $target in /*) fail "absolute link $l -> $target" ;; esac
    resolved=$(realpath -e "$l" 2>/dev/null) || { fail "dangling link $l -> $target"; continue; }
    case $resolved in "$root"/*) ;; *) fail "link $l resolves outside $root: $resolved" ;; esac
  done < <(find "$topdir" -type l)
  for p in "${programs[@]}"; do
    [ "$(realpath -e "$bin/$p" 2>/dev/null)" = "$(realpath "$progdir/$p")" ] || fail "$bin/$p does not lead to $progdir/$p"
    [ -x "$progdir/$p" ] || fail "$progdir/$p is not executable"
  done

  # The desktop entry starts a program on PATH (installed in bin) or one under the final prefix.
  desktop=$share/applications/veldrin.desktop
  if [ -f "$desktop" ]; then
    exec_line=$(grep -m1 '^Exec=' "$desktop" | sed 's/^Exec=//')
    exe=${exec_line%% *}
    case $exe in
      */*) case $exe in "$final_prefix"/*) [ -x "$destdir$exe" ] || fail "Exec $exe is not installed" ;;
                        *) fail "Exec $exe is outside the prefix $final_prefix" ;; esac ;;
      *) [ -x "$bin/$exe" ] || fail "Exec $exe is not a program in $bin" ;;
    esac
    icon=$(grep -m1 '^Icon=' "$desktop" | sed 's/^Icon=//')
    [ -e "$share/icons/hicolor/128x128/apps/$icon.png" ] || fail "Icon $icon is not installed"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
    else
      echo "desktop-file-validate is missing: desktop entry not validated"
    fi
  fi
  metainfo=$share/metainfo/$appid.metainfo.xml
  if [ -f "$metainfo" ]; then
    # --no-net: the screenshot and home page addresses are not fetched.
    if command -v appstreamcli >/dev/null; then
      appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
    else
      echo "appstreamcli is missing: AppStream metadata not validated"
    fi
  fi

  # No installed file names the configured prefix's program or bin directory.
  if [ "$final_prefix" != "$conf_prefix" ]; then
    for needle in "$(prefix_dir "$conf_prefix" "$pd")" "$(prefix_dir "$conf_prefix" "$bindir")"; do
      while IFS= read -r f; do
        fail "$f names the configured prefix: $needle"
      done < <(grep -rlF -- "$needle" "$root")
    done
  fi

  # The installed command-line tool, started through its link, finds its program directory.
  out=$work/out.$case_name
  if "$bin/veldrin-cli" generate --style 2 --qr "$src/samples/qr.png" -o "$out" >"$work/cli.$case_name" 2>&1; then
    [ "$(head -c 6 "$out.gif" 2>/dev/null)" = GIF89a ] || fail "the installed veldrin-cli wrote no GIF"
  else
    cat "$work/cli.$case_name"
    fail "the installed veldrin-cli failed"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all install cases passed"
