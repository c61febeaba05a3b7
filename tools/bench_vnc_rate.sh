#!/usr/bin/env bash
# vorlix-vnc's capture rate of the real-clock scene with no viewer and with
# four viewers taking ZRLE updates as fast as they come, as a ratio, from
# the frames its summary line counts over the run.
# Needs a build (tools/build.sh). Exits non-zero only when a run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bin="$build/harness/bin"
seconds=${VORLIX_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/vorlix-bench-vnc.XXXXXX)
trap 'rm -rf "$work"' EXIT

serve() { # name, viewers
  local out="$work/$1.log"
  (cd "$bin" && "$root/tools/wine-run" ./vorlix-vnc.exe --simulate scene --sim-clock real --listen 127.0.0.1:0 \
    --seconds "$seconds") >"$out" 2>"$work/$1.err" </dev/null &
  local server=$!
  if [ "$2" -gt 0 ]; then
    PYTHONPATH="$root/tests/vnc" python3 - "$out" "$2" "$seconds" <<'EOF' || { echo "the viewers failed" >&2; }
import re, socket, sys, threading, time
import rfb_viewer

log, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
port = None
for _ in range(600):
    m = re.search(r"listening on [0-9.]+:(\d+)", open(log).read())
    if m:
        port = int(m.group(1))
        break
    time.sleep(0.05)
if port is None:
    sys.exit("vorlix-vnc did not listen")

def view():
    v = rfb_viewer.Viewer(port)
    v.handshake()
    v.set_encodings([rfb_viewer.ZRLE])
    v.sock.settimeout(0.05)
    end = time.time() + seconds + 5
    # Asks again after each burst of bytes without decoding them: the
    # server's side of serving is what is measured.
    while time.time() < end:
        try:
            v.request(incremental=True)
            while v.sock.recv(1 << 20):
                pass
        except socket.timeout:
            pass
        except OSError:
            return  # the server's run ended

threads = [threading.Thread(target=view, daemon=True) for _ in range(count)]
for t in threads:
    t.start()
for t in threads:
    t.join(seconds + 10)
EOF
  fi
  wait "$server" || { echo "vorlix-vnc failed:" >&2; cat "$work/$1.err" >&2; exit 1; }
  # "vorlix-vnc summary: 10.0 s, 250 frames captured, 0 moves found, 4 connections, 1000 updates, ..."
  sed -n 's/.*vorlix-vnc summary: \([0-9.]*\) s, \([0-9]*\) frames captured.* \([0-9]*\) updates,.*/\2 \1 \3/p' \
    "$out" | tail -1 | awk '{printf "%.1f %s", ($2 > 0 ? $1 / $2 : 0), $3}'
}

echo
echo "### vorlix-vnc: capture rate of the scene (1024x768, real clock, ${seconds} s)"
echo
echo "| viewers | frames captured per second | updates sent | ratio to no viewer | goal |"
echo "|---|---|---|---|---|"
quiet=$(serve none 0)
viewed=$(serve four 4)
read -r none _ <<<"$quiet"
read -r four updates <<<"$viewed"
echo "| none | $none | 0 | 1.00 | |"
echo "| four, ZRLE, each asking again at once | $four | $updates |" \
  "$(awk -v a="$four" -v b="$none" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}') | >= 1.00 (as high as without) |"
