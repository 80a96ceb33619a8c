#!/usr/bin/env bash
# Sets everything up, then runs every test: the web UI's tests and the C++
# suites (optimised build, all labels; sanitizer build, unit label).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

ORVEK_WERROR="${ORVEK_WERROR:-ON}" "$root/scripts/setup.sh"

export NO_AT_BRIDGE=1
xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  # Display tests get a private X server on the first free display number.
  n=99
  while [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
  [[ -e "/tmp/.X11-unix/X$n" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$n"
fi

failed=0
echo "== web UI tests"
(cd "$root/web" && npx vitest run) || failed=1

echo "== C++ tests (optimised build)"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs" || failed=1

asan_dir="$root/build/asan"
echo "== C++ unit tests (address and undefined-behaviour sanitizers)"
if [[ ! -f "$asan_dir/build.ninja" ]]; then
  cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVEK_SANITIZE=ON \
    -DORVEK_BUILD_BENCH=OFF -DORVEK_WERROR="${ORVEK_WERROR:-ON}"
fi
cmake --build "$asan_dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan_dir" -L unit --output-on-failure -j "$jobs" || failed=1

exit "$failed"
