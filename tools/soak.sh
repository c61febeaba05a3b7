#!/usr/bin/env bash
# The long runs, each under Wine in a fresh prefix: the random driver and host
# over many calls and seeds, and the soak over a million polls. Prints the
# calls made, the seeds, the objects live at the end and the memory figures;
# exits non-zero when either run fails. Settings (all optional):
#   VORLIX_SEED=a,b,...  seeds of the random run (default: five from the clock)
#   VORLIX_CALLS=n       calls per seed (default 100000)
#   VORLIX_POLLS=n       polls of the soak (default 1000000)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bin="$build/harness/bin"
bash "$root/tools/build.sh" || exit 1

if [ -z "${VORLIX_SEED:-}" ]; then
  base=$(($(date +%s) % 1000000))
  VORLIX_SEED="$base,$((base + 1)),$((base + 2)),$((base + 3)),$((base + 4))"
fi
export VORLIX_SEED VORLIX_CALLS=${VORLIX_CALLS:-100000} VORLIX_POLLS=${VORLIX_POLLS:-1000000}

status=0
run() {
  local name=$1 log="$build/$1.log"
  echo "== $name"
  (cd "$bin" && "$root/tools/wine-run" "./$name.exe") >"$log" 2>&1 </dev/null
  local rc=$?
  grep -E '^(random run|  seed |soak:)' "$log"
  if [ $rc -ne 0 ]; then
    grep -E 'Failure|fault|vsim:|reproduce|^    #' "$log" | head -60
    echo "$name failed (exit $rc); the whole output is $log"
    status=1
  else
    echo "$name passed"
  fi
}
run random_run_test
run soak_test
exit $status
