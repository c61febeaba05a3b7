#!/usr/bin/env bash
# vorlix-record's own figures, printed as Markdown tables:
#  - the processor share of a still desktop (desktop mode under a private
#    Xvfb with nothing on it), from the recorder's GetProcessTimes over the
#    run after the first frame, beside the X server's share over the same run;
#  - the capture rate of the real-clock scene with and without a snapshot of
#    every change, as a ratio, and the processor share of recording it with
#    ZMBV video;
#  - the changes a second of the simulator's small changes (one 16x16 square
#    each simulated millisecond, nothing else drawn), beside Vorlix.dll's own
#    rate on the same changes (bench_change_rate), run after run in turn;
#  - the video's sizes: the scene against ffmpeg's ZMBV encoder and raw, and
#    what a still desktop costs a second once its still key frame is written.
# Needs a build (tools/build.sh). Exits non-zero only when a run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bin="$build/harness/bin"
seconds=${VORLIX_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/vorlix-bench-record.XXXXXX)
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# The summary line's figures: "processor time: 0.510 s over the 10.04 s ... (5.1% of one core)".
field() { sed -n "s/^$1: //p" "$2"; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

record() { # folder, arguments...
  local out=$1; shift
  (cd "$bin" && "$root/tools/wine-run" ./vorlix-record.exe --out "Z:${work//\//\\}\\$out" "$@") \
    >"$work/$out.log" 2>&1 </dev/null || { echo "vorlix-record $* failed:" >&2; cat "$work/$out.log" >&2; exit 1; }
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
hz=$(getconf CLK_TCK)

echo
echo "### vorlix-record: a still desktop (1024x768, ${seconds} s, nothing on the screen)"
echo
echo "| image | recorder: processor time after the first frame | X server's share | target |"
echo "|---|---|---|---|"
for image in direct shadow; do
  before=$(ticks "$xvfb_pid")
  record "still-$image" --simulate desktop --sim-image "$image" --seconds "$seconds" --snapshot-every 0
  after=$(ticks "$xvfb_pid")
  # All the X server did while Wine started, recorded and ended, over the
  # recording's seconds alone: an upper bound of its share while recording.
  xshare=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN {printf "at most %.1f%%", 100 * t / hz / s}')
  echo "| $image | $(field "processor time" "$work/still-$image/summary.txt") | $xshare | at most 10% of one core |"
done

echo
echo "### vorlix-record: capture rate of the scene (1024x768, real clock, ${seconds} s)"
echo
echo "| snapshots | changes per second | snapshots written, skipped | ratio to no snapshots |"
echo "|---|---|---|---|"
record rate-none --simulate scene --sim-clock real --seconds "$seconds" --snapshot-every 0 --pointer off
record rate-every --simulate scene --sim-clock real --seconds "$seconds" --snapshot-every 1 --pointer off
none=$(field "changes per second" "$work/rate-none/summary.txt")
every=$(field "changes per second" "$work/rate-every/summary.txt")
echo "| first and final only | $none | $(field snapshots "$work/rate-none/summary.txt") | 1.00 |"
echo "| every change | $every | $(field snapshots "$work/rate-every/summary.txt") | $(awk -v a="$every" -v b="$none" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}') |"

# The recorder's own cost a frame shows in its processor share while it
# records the scene into ZMBV video, every frame a change.
record rate-video --simulate scene --sim-clock real --seconds "$seconds" --snapshot-every 0 --pointer off --fps 25 \
  --video "Z:${work//\//\\}\\rate.avi"
echo
cpu=$(field "processor time" "$work/rate-video/summary.txt")
changes=$(field frames "$work/rate-video/summary.txt")
echo "| recording | changes per second | processor time after the first frame | a change |"
echo "|---|---|---|---|"
echo "| the scene into ZMBV video at 25 fps | $(field "changes per second" "$work/rate-video/summary.txt") | $cpu |" \
  "$(awk -v t="${cpu%% *}" -v n="$changes" 'BEGIN {printf "%.1f ms", (n > 0 ? 1000 * t / n : 0)}') |"

# Small changes: what vorlix-record spends on a change beyond the library's
# own refresh. Each figure is the median of three runs, the recorder's and
# the library's taken in turn.
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
echo
echo "### vorlix-record: small changes (1024x768, one 16x16 square a simulated ms, ${seconds} s, 3 runs each)"
echo
echo "| image | vorlix-record: changes per second | Vorlix.dll alone: changes per second | ratio | goal | met |"
echo "|---|---|---|---|---|---|"
goal_lines=()
for image in shadow direct; do
  ours=() alone=()
  for run in 1 2 3; do
    record "changes-$image-$run" --simulate changes --sim-image "$image" --seconds "$seconds" --snapshot-every 0 \
      --pointer off
    ours+=("$(field "changes per second" "$work/changes-$image-$run/summary.txt")")
    alone+=("$(cd "$bin" && "$root/tools/wine-run" ./bench_change_rate.exe "$seconds" 1024 768 "$image" </dev/null |
      sed -n 's/^changes per second: //p')")
  done
  a=$(median3 "${ours[@]}"); b=$(median3 "${alone[@]}")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  met=$(awk -v r="$ratio" 'BEGIN {print (r >= 0.5 ? "yes" : "**no**")}')
  echo "| $image | $a | $b | $ratio | at least 0.5 | $met |"
  goal_lines+=("<!-- goal | vorlix-record: changes a second, small changes, $image image | - | $a | $b, Vorlix.dll alone | $ratio | ratio >= 0.5 | ${met//\*/} -->")
done
printf '%s\n' "${goal_lines[@]}"

# The video: five seconds of the scene at 1024x768 and 25 fps, recorded raw;
# the same raw frames through our ZMBV encoder and through ffmpeg's.
echo
echo "### vorlix-record: video of the scene (1024x768, 25 fps, 5 s, real clock)"
record video-raw --simulate scene --sim-clock real --seconds 5 --pointer off --snapshot-every 0 --fps 25 \
  --codec raw --video "Z:${work//\//\\}\\raw.avi"
ffmpeg -v error -y -i "$work/raw.avi" -f rawvideo -pix_fmt rgb24 "$work/frames.rgb"
ffmpeg -v error -y -i "$work/raw.avi" -c:v zmbv "$work/reference.avi"
(cd "$bin" && "$root/tools/wine-run" ./bench_zmbv.exe "Z:${work//\//\\}\\frames.rgb" 1024 768 25 \
  "Z:${work//\//\\}\\ours.avi") </dev/null
size() { stat -c %s "$1"; }
echo
echo "| video | bytes | ratio | goal |"
echo "|---|---|---|---|"
ours=$(size "$work/ours.avi"); reference=$(size "$work/reference.avi"); raw=$(size "$work/raw.avi")
echo "| ours (ZMBV) against ffmpeg's ZMBV encoder | $ours / $reference | $(awk -v a="$ours" -v b="$reference" 'BEGIN {printf "%.3f", a / b}') | at most 1.0 |"
echo "| ours (ZMBV) against raw | $ours / $raw | 1/$(awk -v a="$ours" -v b="$raw" 'BEGIN {printf "%.0f", b / a}') | at most 1/300 |"

# A still desktop's video: the Xvfb desktop with nothing on it, ZMBV, a key
# frame due every 2 s so that the still key frame comes early. What stillness
# costs is the frames after that key frame (chunk, data and index entry
# each) plus the later still key frames, which the recorder spaces to cost at
# most 100 bytes a second: their share is the key frame's size over that
# spacing (its 2 s at the least).
record still-video --simulate desktop --seconds "$seconds" --snapshot-every 0 --fps 25 --keyframe-every 2 \
  --video "Z:${work//\//\\}\\still.avi"
still=$(size "$work/still.avi")
python3 - "$work/still.avi" 25 2 <<'PYTHON'
import struct, sys
data = open(sys.argv[1], 'rb').read()
fps, key_every = int(sys.argv[2]), float(sys.argv[3])
movi = data.index(b'movi')
at = data.index(b'idx1', movi)
count = struct.unpack_from('<I', data, at + 4)[0] // 16
frames = [struct.unpack_from('<4sIII', data, at + 8 + 16 * i) for i in range(count)]
last_key = max(i for i, f in enumerate(frames) if f[1] & 0x10)
key_size = frames[last_key][3]
block = data[movi + frames[last_key][2] + 8 + 5]
after = frames[last_key + 1:]
rate = sum(8 + (f[3] + 1) // 2 * 2 + 16 for f in after) / (len(after) / fps) if after else 0
keys = min(key_size / key_every, 100)
print("| a still desktop, frames of nothing after the still key frame (%d-px blocks; %d frames, %.0f bytes each) "
      "| %.0f bytes a second | - | - |" % (block, len(after), rate / fps, rate))
print("| a still desktop: those frames and the still key frames (%d bytes each, at most 100 bytes a second) "
      "| %.0f bytes a second | - | at most 1 KB a second |" % (key_size, rate + keys))
PYTHON
echo "| a still desktop, the whole file of ${seconds} s at 25 fps (headers, first key frame) | $still | $(awk -v a="$still" -v s="$seconds" 'BEGIN {printf "%.0f bytes a second", a / s}') | - |"
