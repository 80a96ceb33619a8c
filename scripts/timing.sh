# Sourced by setup.sh and test.sh: `timed "<step>" command...` runs one step
# and tells its wall time and CPU time (user + system of everything the step
# ran). With ORVEK_TIMING_LOG set, the lines are also kept there, so test.sh
# can end with a table of the whole run; that table is what the run's budget
# (docs/testing.md) is checked against.

# Sets _timing_cpu_s to the CPU seconds of this shell's finished children.
# `times` must run in this shell itself: a command substitution would be a
# new process, whose children have used nothing yet.
_timing_read_cpu() {
  local scratch
  scratch="$(mktemp)"
  times >"$scratch"
  _timing_cpu_s="$(awk 'NR == 2 {
    for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.1f", s
  }' "$scratch")"
  rm -f "$scratch"
}

timed() {
  local name="$1"
  shift
  local wall0 cpu0 status=0 line
  wall0="$(date +%s.%N)"
  _timing_read_cpu
  cpu0="$_timing_cpu_s"
  "$@" || status=$?
  _timing_read_cpu
  line="$(awk -v n="$name" -v w0="$wall0" -v w1="$(date +%s.%N)" -v c0="$cpu0" -v c1="$_timing_cpu_s" \
    'BEGIN { printf "%-32s %6.0f s wall %7.0f s CPU", n, w1 - w0, c1 - c0 }')"
  printf '== took: %s\n' "$line"
  if [[ -n "${ORVEK_TIMING_LOG:-}" ]]; then printf '%s\n' "$line" >>"$ORVEK_TIMING_LOG"; fi
  return "$status"
}
