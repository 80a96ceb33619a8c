#!/usr/bin/env bash
# Installs what is missing, builds the web UI and the program. Safe to rerun;
# quick when nothing changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVEK_BUILD_DIR:-$root/build/release}"

step() { printf '== setup: %s\n' "$*"; }
die() { printf 'setup failed: %s\n' "$*" >&2; exit 1; }
# shellcheck source=scripts/timing.sh
source "$root/scripts/timing.sh"
# ORVEK_JOBS caps the compile jobs (default: ninja's own choice, cores + 2).
parallel=()
[[ -n "${ORVEK_JOBS:-}" ]] && parallel=(--parallel "$ORVEK_JOBS")

missing_packages() {
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$pkg"
    fi
  done < "$root/scripts/packages.txt"
}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
mapfile -t missing < <(missing_packages)
if ((${#missing[@]} > 0)); then
  step "installing ${#missing[@]} Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq || die "apt-get update"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "apt-get install ${missing[*]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  step "installing npm"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq npm || die "apt-get install npm"
fi

web="$root/web"
if [[ ! -f "$web/node_modules/.package-lock.json" || "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]]; then
  step "installing the web UI's npm packages"
  timed "web UI npm packages" bash -c 'cd "$1" && npm ci --no-audit --no-fund' _ "$web" || die "npm ci in web/"
fi

stamp="$web/dist/.built"
if [[ ! -f "$stamp" ]] || [[ -n "$(find "$web/src" "$web/public" "$web"/*.html "$web/vite.config.ts" \
      "$web/package-lock.json" "$web/tsconfig.json" -newer "$stamp" -print -quit 2>/dev/null)" ]]; then
  step "building the web UI"
  timed "web UI build" bash -c 'cd "$1" && npm run --silent build' _ "$web" || die "web UI build"
  touch "$stamp"
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
  # A CI run builds its folder once and throws it away, so it skips even the
  # line tables (about 6% of the compile's CPU); a developer's folder keeps -g1
  # for backtraces and profiles (CMakeLists.txt).
  debug_info=()
  if [[ -n "${CI:-}" && "${CI}" != false ]]; then
    debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG")
  fi
  step "configuring $build_dir"
  timed "optimised build: configure" cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVEK_WERROR="${ORVEK_WERROR:-OFF}" -DORVEK_UNITY_BUILD=ON "${debug_info[@]}" ${ORVEK_CMAKE_ARGS:-} \
    || die "cmake configure"
fi
step "building"
timed "optimised build: compile, link" cmake --build "$build_dir" "${parallel[@]}" \
  || die "build (a redefinition only in a Unity/ file: list the later file in cmake/unity.cmake)"
