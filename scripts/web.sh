#!/usr/bin/env bash
# The page and the WebAssembly module of web/:
#   scripts/web.sh deps           installs what build and test need, when missing
#   scripts/web.sh build          installs what is missing, writes build-web/site/
#   scripts/web.sh serve [PORT]   serves build-web/site/ on 127.0.0.1 (default 8080)
#   scripts/web.sh test           builds, then runs the module's tests in Node and
#                                 the page's in headless Chromium
# Nothing here downloads a browser or a toolchain: emscripten, Node and
# Chromium come from Debian, fflate and playwright-core from npm (npm ci, from
# web/package-lock.json).  The screenshot of the loaded page is written to
# build-web/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/build-web"
site="$out/site"
# Debian's emscripten finds its optimizer's JavaScript modules (acorn) there.
export NODE_PATH=/usr/share/nodejs
jobs=8

install_missing() {
  local missing=()
  command -v emcc >/dev/null 2>&1 || missing+=(emscripten)
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v make >/dev/null 2>&1 || missing+=(make)
  if [ "${1:-}" = test ]; then
    [ -x /usr/bin/chromium ] || missing+=(chromium)
    # The fixtures' dates are local times; the tests read them in UTC.
    [ -f /usr/share/zoneinfo/UTC ] || missing+=(tzdata)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
  fi
  # npm packages, exactly as locked; again only when the lock changed.
  local stamp="$root/web/node_modules/.qv-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$root/web/package-lock.json"; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/web/package-lock.json" "$stamp"
  fi
}

build() {
  install_missing "${1:-}"
  mkdir -p "$out"
  # libqv through its own CMake, the library alone.
  emcmake cmake -S "$root" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release -DQV_LIBRARY_ONLY=ON -Wno-dev >"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log"; exit 1; }
  cmake --build "$out/wasm" -j "$jobs" --target qv_library_static
  mkdir -p "$site/vendor"
  # The glue (qv.h alone) linked with the library's static form.
  em++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -I"$root/include" \
    "$root/web/module/qv_glue.cpp" "$out/wasm/libqv/libqv.a" -o "$site/qv-engine.mjs" \
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web,worker -sEXPORT_NAME=createQvEngine \
    -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sFILESYSTEM=0 \
    -sEXPORTED_FUNCTIONS="$(sed -n 's/^EMSCRIPTEN_KEEPALIVE [a-z_ ]* \**\(qvw_[a-z0-9_]*\)(.*/_\1/p' "$root/web/module/qv_glue.cpp" | paste -sd,),_qv_result_string,_qv_damage_string,_qv_version_string,_qv_version_name,_qv_version_from_name,_qv_name_refused,_qv_name_verdict_string,_malloc,_free" \
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString
  # qv.mjs fetches qv.wasm itself (and Node reads it), so the name is ours.
  mv "$site/qv-engine.wasm" "$site/qv.wasm"
  cp "$root"/web/module/qv.mjs "$root"/web/module/qv-worker.mjs "$root"/web/module/qv.d.ts "$site/"
  cp -r "$root"/web/page/. "$site/"
  # The zip writer, bundled: the page loads nothing from elsewhere.
  cp "$root/web/node_modules/fflate/esm/browser.js" "$site/vendor/fflate.mjs"
  cp "$root/web/node_modules/fflate/LICENSE" "$site/vendor/fflate.LICENSE"
  echo "site: $site"
}

case "${1:-}" in
  deps)
    # What build and test need (scripts/test.sh runs this first).
    install_missing test
    ;;
  build)
    build
    ;;
  serve)
    [ -f "$site/index.html" ] || build
    exec node "$root/web/serve.mjs" "$site" "${2:-8080}"
    ;;
  test)
    build test
    # node --test: the module against the vectors and the programs' archives,
    # then the page in Chromium.
    node --test --test-reporter=tap "$root"/tests/web/*.test.mjs
    ;;
  *)
    echo "usage: scripts/web.sh deps | build | serve [PORT] | test" >&2
    exit 2
    ;;
esac
