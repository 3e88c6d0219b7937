# Sourced by scripts/web. Sets up Debian's emscripten with a writable copy of its cache (the
# package's own is frozen), and builds the C libraries from Debian's source packages into a
# prefix beside it (not into the cache: emscripten clears its cache when its configuration
# changes), once per machine: both are kept under $VELDRIN_WEB_CACHE, named after the emscripten
# version and the wanted sources, and a finished one is only reused. Never move the folder: the
# cache's configuration names its path.
#
# Needs $top (the checkout); $cache (the machine's cache folder) and $jobs have defaults. The
# folder is named after what builds the libraries (c-libraries.sh and deps.txt), so a change to
# this file alone builds nothing again.
cache=${cache:-${VELDRIN_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veldrin-web}}
jobs=${jobs:-$(nproc 2>/dev/null || echo 2)}

emscripten_root=/usr/share/emscripten
emscripten_version=$(dpkg-query -W -f='${Version}' emscripten)
deps_key=$(cat "$top/scripts/web.d/deps.txt" "$top/scripts/web.d/c-libraries.sh" | sha256sum | cut -c1-12)
toolchain_dir="$cache/emscripten-${emscripten_version//[^A-Za-z0-9.]/_}-$deps_key"
export EM_CONFIG="$toolchain_dir/config"
export EM_CACHE="$toolchain_dir/cache"
# The emscripten tools run on node and need Debian's node modules (acorn).
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
deps="$toolchain_dir/deps"

source "$top/scripts/web.d/c-libraries.sh"
