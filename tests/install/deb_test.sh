#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack into a temporary folder and checks
# its control fields and layout without installing it: program directory in /usr/lib/veldrin,
# relative links in /usr/bin, desktop entry, icon and AppStream metadata, computed library
# dependencies plus the fonts and Qt translations; the desktop entry is offered for the picture
# kinds ("Open with"); the unpacked veldrin-cli makes a GIF.
# usage: deb_test.sh BUILD SOURCE VERSION CONFIGURED_PREFIX APPSTREAM_ID GUI(ON|OFF) [BAKED_FILE]
# Exits 77 (skipped) without dpkg-deb, dpkg-shlibdeps or file.
set -uo pipefail
build=$1 src=$2 version=$3 conf_prefix=$4 appid=$5 gui=$6
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install dpkg-dev file): skipped"; exit 77; }
done

work=$(mktemp -d)
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
restore() {
  if [ -f "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$work"/out/veldrin_"$version"_*.deb)
[ -f "${debs[0]}" ] || { ls "$work/out"; echo "FAIL: no veldrin_${version}_<arch>.deb"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = veldrin ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
depends=$(field Depends)
echo "Depends: $depends"
wanted=(fonts-noto-cjk qt6-translations-l10n libc6 libstdc++6 libpng16-16 libjpeg62-turbo)
[ "$gui" = ON ] && wanted+=(libqt6widgets6)
for dep in "${wanted[@]}"; do
  case ", $depends," in *", $dep "* | *", $dep,"*) ;; *) fail "Depends lacks $dep" ;; esac
done

# Every path lies under /usr; the links are the relative ones.
dpkg-deb --contents "$deb" >"$work/contents"
while read -r _ _ _ _ _ path rest; do
  case $path in ./usr/*) ;; *) fail "outside /usr: $path" ;; esac
done <"$work/contents"
programs=(veldrin-cli)
[ "$gui" = ON ] && programs+=(veldrin)
for p in "${programs[@]}"; do
  grep -qE "^l.* \./usr/bin/$p -> \.\./lib/veldrin/$p\$" "$work/contents" || fail "no link /usr/bin/$p -> ../lib/veldrin/$p"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
expected=(usr/lib/veldrin/gif89a.fne usr/lib/veldrin/ImgRes/1 usr/lib/veldrin/ImgRes/2 usr/lib/veldrin/ImgRes/3
  usr/share/doc/veldrin/copyright)
for p in "${programs[@]}"; do expected+=("usr/lib/veldrin/$p"); done
if [ "$gui" = ON ]; then
  expected+=(usr/lib/veldrin/banner/index.html usr/lib/veldrin/banner_web.so usr/share/applications/veldrin.desktop
    usr/share/icons/hicolor/128x128/apps/veldrin.png "usr/share/metainfo/$appid.metainfo.xml")
fi
for e in "${expected[@]}"; do [ -e "$root/$e" ] || fail "missing /$e"; done

if [ "$gui" = ON ]; then
  desktop=$root/usr/share/applications/veldrin.desktop
  grep -qx 'Exec=veldrin %f' "$desktop" || fail "the desktop entry does not start veldrin from PATH with the file (%f)"
  # "Open with Veldrin": once installed, the desktop's MIME lookup (GLib's, as file managers use
  # it) offers veldrin.desktop for every picture kind the program reads. The unpacked tree stands
  # for the installed one: its data folder first, its bin on PATH (GLib passes over an entry whose
  # program is not there), the index that dpkg's desktop-file-utils trigger makes on install made
  # here with update-desktop-database, and no user or system choice of default applications.
  if command -v gio >/dev/null && command -v update-desktop-database >/dev/null; then
    update-desktop-database "$root/usr/share/applications" || fail "update-desktop-database refuses the entry"
    mkdir -p "$work/home/config" "$work/home/data"
    as_installed() {
      env -i PATH="$root/usr/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
        XDG_CONFIG_DIRS="$work/home/config" XDG_DATA_HOME="$work/home/data" \
        XDG_DATA_DIRS="$root/usr/share:/usr/share" "$@"
    }
    types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' ')
    for t in image/bmp image/jpeg image/png image/gif image/webp image/vnd.microsoft.icon image/x-win-bitmap image/vnd.zbrush.pcx; do
      case " $types " in *" $t "*) ;; *) fail "MimeType lacks $t" ;; esac
      offered=$(as_installed gio mime "$t" 2>&1)
      grep -qx $'\tveldrin.desktop' <<<"$offered" || fail "gio mime $t does not offer veldrin.desktop: $offered"
    done
    # The sample picture itself, as a file manager sees it: its type offers Veldrin, which is the
    # default where nothing else is chosen.
    sample_type=$(as_installed gio info -a standard::content-type "$src/samples/qr.png" | sed -n 's/^ *standard::content-type: //p')
    offered=$(as_installed gio mime "$sample_type" 2>&1)
    echo "samples/qr.png is $sample_type: ${offered%%$'\n'*}"
    grep -qx $'\tveldrin.desktop' <<<"$offered" || fail "$sample_type (samples/qr.png) does not offer veldrin.desktop"
  else
    echo "gio or update-desktop-database is missing (apt-get install libglib2.0-bin desktop-file-utils): \"Open with\" not checked"
  fi
  metainfo=$root/usr/share/metainfo/$appid.metainfo.xml
  grep -q '<summary xml:lang="zh_CN">' "$metainfo" || fail "no Chinese summary"
  grep -q '<summary>' "$metainfo" || fail "no English summary"
  grep -qE '<image>https://[^<]*/docs/window\.png</image>' "$metainfo" || fail "no screenshot docs/window.png"
  if command -v appstreamcli >/dev/null; then
    # --no-net: the placeholder web site is not fetched.
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metadata"
  fi
fi

# The package is for /usr: nothing in it names the configured prefix's program directory.
while IFS= read -r f; do
  fail "$f names $conf_prefix/lib/veldrin"
done < <([ "$conf_prefix" = /usr ] || grep -rlF -- "$conf_prefix/lib/veldrin" "$root")

# The packaged (stripped) command-line tool, started through its link, makes a GIF.
if "$root/usr/bin/veldrin-cli" generate --style 2 --qr "$src/samples/qr.png" -o "$work/fp" >"$work/cli.log" 2>&1; then
  [ "$(head -c 6 "$work/fp.gif" 2>/dev/null)" = GIF89a ] || fail "the packaged veldrin-cli wrote no GIF"
else
  cat "$work/cli.log"
  fail "the packaged veldrin-cli failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package checks passed"
