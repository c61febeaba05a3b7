#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine, each in a fresh
# prefix, printing their tables (Markdown) and at the end the goals of them
# all in one table (tools/bench_goals.sh). The programs run on a private
# Xvfb as large as the largest figure's screen, so that the real-screen
# figures read Wine's display; tools/bench_record.sh starts its own.
# Benchmarks never fail on a slow machine: the exit status says only whether
# they built and ran. VORLIX_BENCH_LOG names a file to keep the output in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
work=$(mktemp -d /tmp/vorlix-bench.XXXXXX)
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
bash "$root/tools/build.sh" >&2

Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

run_all() {
  local status=0
  cd "$build/harness/bin"
  for name in bench_byte_order bench_shadow_refresh bench_dirty_info bench_layered_overlay bench_screen_dc bench_vnc bench_zmbv; do
    echo
    "$root/tools/wine-run" "./$name.exe" </dev/null || { echo "$name did not run to its end" >&2; status=1; }
  done
  bash "$root/tools/bench_record.sh" || { echo "bench_record.sh did not run to its end" >&2; status=1; }
  bash "$root/tools/bench_vnc_rate.sh" || { echo "bench_vnc_rate.sh did not run to its end" >&2; status=1; }
  echo
  "$root/tools/wine-run" ./bench_host_frames.exe </dev/null || { echo "bench_host_frames did not run to its end" >&2; status=1; }
  return $status
}

log=${VORLIX_BENCH_LOG:-$work/bench.md}
status=0
run_all | tee "$log" || status=1
bash "$root/tools/bench_goals.sh" "$log"
exit $status
