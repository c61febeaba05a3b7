#!/usr/bin/env bash
# Builds everything and runs the benchmarks under Wine, each in a fresh
# prefix, printing their tables (Markdown). Benchmarks never fail on a slow
# machine: the exit status says only whether they built and ran.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh" >&2
cd "$build/harness/bin"
status=0
for name in bench_byte_order bench_shadow_refresh bench_dirty_info bench_layered_overlay bench_screen_dc bench_vnc bench_zmbv; do
  echo
  "$root/tools/wine-run" "./$name.exe" </dev/null || { echo "$name did not run to its end" >&2; status=1; }
done
bash "$root/tools/bench_record.sh" || { echo "bench_record.sh did not run to its end" >&2; status=1; }
bash "$root/tools/bench_vnc_rate.sh" || { echo "bench_vnc_rate.sh did not run to its end" >&2; status=1; }
echo
"$root/tools/wine-run" ./bench_host_frames.exe </dev/null || { echo "bench_host_frames did not run to its end" >&2; status=1; }
exit $status
