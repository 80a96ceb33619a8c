#!/usr/bin/env bash
# Sets everything up, then runs every test: the web UI's tests and the C++
# suites (optimised build, all labels; sanitizer build, unit label).
#
# The run keeps to a budget (README, "Commands"): every step prints its wall
# and CPU seconds, and the run ends with a table of them. What keeps it short:
# each test program runs as a few GoogleTest shards, not a process per test;
# the sanitizer build compiles and links only the unit test program; new
# optimised build folders keep line tables only (-g1).
#
# ORVEK_JOBS caps compile and test jobs (default: the cores this process may
# use, so `taskset -c 0,1` means two).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ORVEK_JOBS:-$(nproc)}"
export ORVEK_JOBS="$jobs"
# shellcheck source=scripts/timing.sh
source "$root/scripts/timing.sh"
ORVEK_TIMING_LOG="$(mktemp)"
export ORVEK_TIMING_LOG
run_started="$(date +%s)"

xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$ORVEK_TIMING_LOG"
}
trap cleanup EXIT

ORVEK_WERROR="${ORVEK_WERROR:-ON}" "$root/scripts/setup.sh"

export NO_AT_BRIDGE=1
if [[ -z "${DISPLAY:-}" ]]; then
  # Display tests get a private X server on the first free display number.
  # -noreset: a bare Xvfb otherwise resets whenever its last client leaves,
  # refusing the connections of tests that start meanwhile.
  n=99
  while [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.1; done
  [[ -e "/tmp/.X11-unix/X$n" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$n"
fi

failed=0
echo "== web UI tests"
timed "web UI tests" bash -c 'cd "$1" && npx vitest run' _ "$root/web" || failed=1
# Debian's Chromium (scripts/packages.txt) drives the pages; nothing is downloaded.
echo "== web UI browser tests"
timed "web UI browser tests" bash -c 'cd "$1" && npx playwright test' _ "$root/web" || failed=1

echo "== C++ tests (optimised build)"
timed "optimised build: tests" ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs" || failed=1

asan_dir="$root/build/asan"
echo "== C++ unit tests (address and undefined-behaviour sanitizers)"
if [[ ! -f "$asan_dir/build.ninja" ]]; then
  # Line tables (-g1) are all a sanitizer report needs for file:line frames.
  # Clang compiles the instrumented build in about 40% less CPU than GCC
  # (GCC's sanitizer passes at -O0 are the single largest step of the run);
  # the optimised build stays with GCC, which is quicker there.
  timed "sanitizer build: configure" cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DORVEK_SANITIZE=ON -DORVEK_BUILD_BENCH=OFF -DORVEK_WERROR="${ORVEK_WERROR:-ON}" -DORVEK_UNITY_BUILD=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
fi
# Only the unit label runs here, so only its program (and the helpers its
# tests start) is built.
timed "sanitizer build: compile, link" cmake --build "$asan_dir" --target orvek_tests --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  timed "sanitizer build: unit tests" ctest --test-dir "$asan_dir" -L unit --output-on-failure -j "$jobs" \
  || failed=1

echo "== time taken ($jobs jobs)"
cat "$ORVEK_TIMING_LOG"
printf '%-32s %6d s wall\n' "whole run" "$(($(date +%s) - run_started))"
exit "$failed"
