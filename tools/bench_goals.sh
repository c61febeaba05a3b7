#!/usr/bin/env bash
# The goals of one run of tools/bench.sh, from its output (a file), as one
# Markdown table in the order of the project's performance goals, each on
# every screen it was measured on; then the benchmarks' other goals.
# Goals come from the lines the programs' tables leave for it (HTML
# comments: "<!-- goal | name | screen | figure | reference | ratio | goal |
# met -->") and from vorlix-vnc's rows, whose goal column reads "<= bound".
set -euo pipefail
[ $# -eq 1 ] && [ -r "$1" ] || { echo "usage: $0 BENCH-OUTPUT" >&2; exit 2; }
awk -F' *[|] *' '
function add(name, screen, figure, reference, ratio, goal, met) {
  n++; names[n] = name; screens[n] = screen; figures[n] = figure; references[n] = reference
  ratios[n] = ratio; goals[n] = goal; mets[n] = met
}
/^<!-- goal [|]/ { m = $8; sub(/ *-->.*$/, "", m); add($2, $3, $4, $5, $6, $7, m); next }
# vorlix-vnc: | figure | value | reference | ratio | <= bound |
/^[|] (change to viewer.s receipt|four viewers)/ {
  bound = $6; sub(/^<= */, "", bound)
  add($2, "-", $3, $4, $5, "ratio <= " bound, ($5 + 0 <= bound + 0) ? "yes" : "no")
}
END {
  # The goals in their order: a pattern on the name, and how the goal reads.
  want[1] = "^typical change$";              text[1] = "typical change (400x300 window + caret, 1920x1080, cold, pointer moving): at most 0.1 of the strongest grab"
  want[2] = "^10% of blocks scattered$";     text[2] = "10% of the blocks scattered (1920x1080): at most 1.0 of the strongest grab"
  want[3] = "^3840x2160 checkerboard$";      text[3] = "3840x2160 checkerboard: at most 1.5 of the strongest grab"
  want[4] = "^every block changed$";         text[4] = "every block changed (1920x1080, warm): at most 1.0 of the strongest grab"
  want[5] = "^overlay pass$";                text[5] = "overlay pass: at most 1.0 of the strongest 800x600 grab"
  want[6] = "^conversion$";                  text[6] = "conversion: at least 0.85 of a plain SIMD pass over the same bytes"
  want[7] = "^(a frame.s own cost|a whole Capture less its Vorlix.dll calls, default options)"; text[7] = "host library: a frame'\''s cost beyond the DLL'\''s calls at most 0.25 of the DLL'\''s typical refresh"
  want[8] = "changes a second";              text[8] = "vorlix-record: changes a second on a scene of changes only, at least 0.5 of the DLL'\''s own refresh rate"
  missing[8] = "tools/bench_record.sh gives the capture rate of the scene at its own clock, with no DLL refresh rate beside it"
  want[9] = "^change to viewer.s receipt";   text[9] = "vorlix-vnc: change to the viewer'\''s receipt at most 1.5 times a loopback round trip of the same bytes"
  want[10] = "^four viewers";                text[10] = "vorlix-vnc: four viewers at most 1.3 times one"
  want[11] = "^memory of an open";           text[11] = "memory: an open 1920x1080 surface'\''s working set at most the shadow image + 1 MB"
  print ""
  print "## Goals of this run"
  print ""
  print "| goal | screen | measured | value | reference | ratio | bound | met |"
  print "|---|---|---|---|---|---|---|---|"
  met = 0; total = 0
  for (g = 1; g <= 11; g++) {
    found = 0
    for (i = 1; i <= n; i++)
      if (names[i] ~ want[g]) {
        used[i] = 1; found = 1; total++; met += mets[i] == "yes"
        printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", text[g], screens[i], names[i], figures[i], references[i], ratios[i], goals[i], mets[i] == "yes" ? "yes" : "**no**"
      }
    if (!found)
      printf "| %s | - | not measured in this run%s | - | - | - | - | - |\n", text[g], missing[g] == "" ? "" : ": " missing[g]
  }
  print ""
  printf "%d of %d met.\n", met, total
  others = 0
  for (i = 1; i <= n; i++)
    if (!used[i]) {
      if (!others++) {
        print ""
        print "### The benchmarks'\'' other goals"
        print ""
        print "| figure | screen | value | reference | ratio | bound | met |"
        print "|---|---|---|---|---|---|---|"
      }
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", names[i], screens[i], figures[i], references[i], ratios[i], goals[i], mets[i] == "yes" ? "yes" : "**no**"
    }
}' "$1"
