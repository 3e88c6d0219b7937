# Sourced by toolchain.sh: fetching Debian's sources of the C libraries and building them for
# emscripten into $deps (prepare_toolchain). What this file and deps.txt hold names the folder
# they are built in: any change here builds them again.

# private_apt_sources DIR: an apt configuration in DIR whose sources are this machine's own
# Debian sources as deb-src entries (nothing else on the machine changes).
private_apt_sources() {
  local dir=$1
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/archives/partial"
  : >"$dir/sources.list"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$f" >"$dir/sources.list.d/$(basename "$f")"
  done
  cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State::Lists "$dir/lists";
Dir::Cache::Archives "$dir/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
CONF
  # As root, apt would hand the download to its own user, who cannot write into this folder.
  [ "$(id -u)" -eq 0 ] && echo 'APT::Sandbox::User "root";' >>"$dir/apt.conf"
  APT_CONFIG="$dir/apt.conf" apt-get update -qq
}

# fetch_source PACKAGE VERSION...: unpacks the first of the versions that can be downloaded into
# the current folder and prints "PACKAGE VERSION". When none can (the archive keeps only the
# newest revisions of a release), it takes the newest revision the archive offers of the first
# version's upstream release, and says so.
fetch_source() {
  local package=$1; shift
  local version
  for version in "$@"; do
    if APT_CONFIG="$apt_dir/apt.conf" apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1; then
      echo "$package $version"
      return 0
    fi
  done
  local upstream=${1%-*}
  local offered
  offered=$(APT_CONFIG="$apt_dir/apt.conf" apt-cache showsrc --only-source "$package" 2>/dev/null |
    sed -n 's/^Version: //p' | grep -F "$upstream-" | sort -V | tail -n1)
  if [ -n "$offered" ] &&
     APT_CONFIG="$apt_dir/apt.conf" apt-get source -qq --only-source "$package=$offered" >/dev/null 2>&1; then
    echo "$package $offered (none of $* is offered any more)" >&2
    echo "$package $offered"
    return 0
  fi
  echo "none of the versions of $package could be downloaded: $*" >&2
  return 1
}

emflags="-O3 -msimd128"
# CMake finds the libraries of the prefix as it finds emscripten's own.
deps_cmake=(-DCMAKE_FIND_ROOT_PATH="$deps")

build_zlib() {
  (cd zlib-*/ && CFLAGS="$emflags" emconfigure ./configure --static --prefix="$deps" >/dev/null &&
    emmake make -j"$jobs" libz.a >/dev/null && emmake make install >/dev/null)
}
build_libpng() {
  emcmake cmake -S "$(echo libpng1.6-*/)" -B libpng-build -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$emflags" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF "${deps_cmake[@]}" >/dev/null &&
    cmake --build libpng-build -j"$jobs" >/dev/null && cmake --install libpng-build >/dev/null
}
# CMake's check_type_size misreads wasm objects (it finds size_t to be 9 bytes): the sizes of
# wasm32 are given. Its install step leaves the static library out for emscripten: the library
# and its four headers are copied.
build_libjpeg_turbo() {
  emcmake cmake -S "$(echo libjpeg-turbo-*/)" -B jpeg-build -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$emflags" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF -DCMAKE_INSTALL_LIBDIR=lib \
    -DSIZE_T=4 -DUNSIGNED_LONG=4 >/dev/null &&
    cmake --build jpeg-build -j"$jobs" --target jpeg-static >/dev/null &&
    cp jpeg-build/libjpeg.a "$deps/lib/" &&
    cp jpeg-build/jconfig.h libjpeg-turbo-*/jpeglib.h libjpeg-turbo-*/jmorecfg.h libjpeg-turbo-*/jerror.h "$deps/include/"
}
build_libwebp() {
  emcmake cmake -S "$(echo libwebp-*/)" -B webp-build -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$emflags" \
    -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
    -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF -DCMAKE_INSTALL_LIBDIR=lib >/dev/null &&
    cmake --build webp-build -j"$jobs" >/dev/null && cmake --install webp-build >/dev/null
}
build_giflib() {
  # giflib has only a Makefile for its tools; the library is these files.
  (cd giflib-*/ && for c in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray; do
      emcc $emflags -c "$c.c" -o "$c.o" || exit 1
    done && emar rcs "$deps/lib/libgif.a" ./*.o && cp gif_lib.h "$deps/include/")
}

prepare_toolchain() {
  if [ -f "$toolchain_dir/ready" ]; then
    return 0
  fi
  echo "== setting up emscripten $emscripten_version and the C libraries in $toolchain_dir"
  rm -rf "$toolchain_dir"
  mkdir -p "$toolchain_dir"
  cp -a "$emscripten_root/cache" "$EM_CACHE"
  rm -f "$EM_CACHE/cache.lock"
  mkdir -p "$deps/lib" "$deps/include"
  sed -e 's/^FROZEN_CACHE *=.*/FROZEN_CACHE = False/' "$emscripten_root/.emscripten" >"$EM_CONFIG"
  printf "\nCACHE = '%s'\n" "$EM_CACHE" >>"$EM_CONFIG"
  apt_dir="$toolchain_dir/apt"
  private_apt_sources "$apt_dir"
  local work="$toolchain_dir/src"
  mkdir -p "$work"
  : >"$toolchain_dir/versions.txt"
  (
    cd "$work"
    while read -r package versions; do
      case "$package" in ''|'#'*) continue ;; esac
      # shellcheck disable=SC2086
      fetch_source "$package" $versions >>"$toolchain_dir/versions.txt"
    done <"$top/scripts/web.d/deps.txt"
    build_zlib && build_libpng && build_libjpeg_turbo && build_libwebp && build_giflib
  ) || { echo "building the C libraries for the browser failed (see above)" >&2; return 1; }
  rm -rf "$work" "$apt_dir/archives"
  touch "$toolchain_dir/ready"
  echo "== C libraries built:"; cat "$toolchain_dir/versions.txt"
}
