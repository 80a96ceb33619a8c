#!/usr/bin/env bash
# Sets everything up, then runs every test: the web UI's tests and the C++
# suites (optimised build, all labels; sanitizer build, unit label).
#
# The run keeps to a budget (docs/testing.md): every step prints its wall
# and CPU seconds, and the run ends with a table of them. What keeps it short:
# each test program runs as a few GoogleTest shards, not a process per test;
# the sanitizer build compiles and links only the unit test program; new
# optimised build folders keep line tables only (-g1); the sanitizer build
# compiles with clang; with four cores or more, the test steps, which leave
# cores idle (browsers, the whole-program test's match), run while the
# sanitizer build compiles at the lowest priority.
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
lane_pids=()
cleanup() {
  local pid
  for pid in "${lane_pids[@]}"; do
    if [[ -n "$pid" ]]; then kill -- "-$pid" 2>/dev/null || true; fi
  done
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$ORVEK_TIMING_LOG"
}
trap cleanup EXIT

# An upward include between the folders of src/ fails the run before anything
# is built (docs/testing.md, "Include floors").
timed "include floors" python3 "$root/scripts/check_floors.py"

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

# Three groups of steps. Their order within a group is fixed; the groups
# themselves are independent once the optimised build is done.
web_tests() {
  local status=0
  echo "== web UI tests"
  timed "web UI tests" bash -c 'cd "$1" && npx vitest run' _ "$root/web" || status=1
  # Debian's Chromium (scripts/packages.txt) drives the pages; nothing is downloaded.
  echo "== web UI browser tests"
  timed "web UI browser tests" bash -c 'cd "$1" && npx playwright test' _ "$root/web" || status=1
  return "$status"
}

optimised_tests() {
  echo "== C++ tests (optimised build)"
  if [[ -z "${ORVEK_REAL_FRAMES:-}" ]]; then
    echo "real frames (label real): skipped, ORVEK_REAL_FRAMES is not set (.ci/run points it at ../shared/hud-real)"
  fi
  timed "optimised build: tests" ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"
}

sanitizer_tests() {
  local asan_dir="$root/build/asan"
  echo "== C++ unit tests (address and undefined-behaviour sanitizers)"
  if [[ ! -f "$asan_dir/build.ninja" ]]; then
    # Line tables (-g1) are all a sanitizer report needs for file:line frames.
    # Clang compiles the instrumented build in about 40% less CPU than GCC
    # (GCC's sanitizer passes at -O0 made this the run's largest step); the
    # optimised build stays with GCC, which is quicker there.
    timed "sanitizer build: configure" cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DORVEK_SANITIZE=ON -DORVEK_BUILD_BENCH=OFF -DORVEK_WERROR="${ORVEK_WERROR:-ON}" -DORVEK_UNITY_BUILD=ON \
      -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 || return 1
  fi
  # Only the unit label runs here, so only its program (and the helpers its
  # tests start) is built.
  timed "sanitizer build: compile, link" "${compile_nice[@]}" cmake --build "$asan_dir" --target orvek_tests \
    --parallel "$jobs" || return 1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timed "sanitizer build: unit tests" ctest --test-dir "$asan_dir" -L unit --output-on-failure -j "$jobs"
}

failed=0
compile_nice=()
side_by_side=0
if ((jobs >= 4)); then side_by_side=1; fi
if ((side_by_side)); then
  # The test steps leave cores idle (browsers, the whole-program test's
  # match), so with cores to spare the sanitizer build compiles meanwhile at
  # the lowest priority: the tests keep the cores they use and the compiler
  # takes what is left. Not beside the optimised build: that keeps every
  # core busy, and its tests wait for it. Each group's output is printed
  # whole when it ends. Two cores have none to spare and keep the plain
  # order.
  compile_nice=(nice -n 19)
  lanes="$(mktemp -d)"
  set -m # each group its own process group, so cleanup can stop all it started
  for group in web_tests optimised_tests sanitizer_tests; do
    "$group" </dev/null >"$lanes/$group.log" 2>&1 &
    lane_pids+=("$!")
  done
  set +m
  for i in "${!lane_pids[@]}"; do
    status=0
    wait "${lane_pids[$i]}" || status=$?
    lane_pids[i]=""
    ((status == 0)) || failed=1
  done
  for group in web_tests optimised_tests sanitizer_tests; do cat "$lanes/$group.log"; done
  rm -rf "$lanes"
else
  web_tests || failed=1
  optimised_tests || failed=1
  sanitizer_tests || failed=1
fi

if ((side_by_side)); then
  echo "== time taken ($jobs jobs; web UI tests, optimised tests and the sanitizer build side by side)"
else
  echo "== time taken ($jobs jobs)"
fi
cat "$ORVEK_TIMING_LOG"
printf '%-32s %6d s wall\n' "whole run" "$(($(date +%s) - run_started))"
exit "$failed"
