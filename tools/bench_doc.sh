#!/usr/bin/env bash
# Puts one run's figures into docs/performance.md: the goals table
# (tools/bench_goals.sh) between the "goals" markers and the whole output,
# headings one level down, between the "figures" markers. The text around
# them (why a goal is missed, what the figures mean) is written by hand.
#   VORLIX_BENCH_LOG=/tmp/bench.md tools/bench.sh && tools/bench_doc.sh /tmp/bench.md
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] && [ -r "$1" ] || { echo "usage: $0 BENCH-OUTPUT" >&2; exit 2; }
doc="$root/docs/performance.md"
work=$(mktemp -d /tmp/vorlix-bench-doc.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The table alone: its own heading and count stay out, the document has them.
bash "$root/tools/bench_goals.sh" "$1" | sed -n '/^| goal /,/^$/p' | sed '/^$/d' >"$work/goals"
sed 's/^#/##/' "$1" >"$work/figures"
splice() { # marker name, file with the new text
  grep -q "^<!-- $1 begin -->$" "$doc" && grep -q "^<!-- $1 end -->$" "$doc" ||
    { echo "$doc lacks the markers <!-- $1 begin --> and <!-- $1 end -->" >&2; exit 1; }
  awk -v name="$1" -v file="$2" '
    $0 == "<!-- " name " begin -->" { print; while ((getline line < file) > 0) print line; skip = 1; next }
    $0 == "<!-- " name " end -->" { skip = 0 }
    !skip' "$doc" >"$work/doc" && cp "$work/doc" "$doc"
}
splice goals "$work/goals"
splice figures "$work/figures"
echo "updated $doc; revise the prose around the goals table to the new figures" >&2
