#!/usr/bin/env bash
# Start-up time (process start until the window is mapped, and until it is painted: every
# pixel of it drawn) and peak resident memory of magicpacket against minimal Qt 6 Widgets
# windows, in one Xvfb session. The programs take turns, one start each per round, so that
# a change in the machine's load falls on all of them alike; each line gives the medians
# over the rounds, and the last lines the tool's against the window with one Japanese
# label (goal: 1.10 times or less, to the mapping and to the first paint). The load
# average is printed before and after the run.
# Usage: bench/startup.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket empty-window startup-probe >/dev/null

# The window's places live in the session's runtime folder; without one, a folder of the
# benchmark's own, removed at the end.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
echo "load average before: $(cut -d " " -f 1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" env QT_QPA_PLATFORM=xcb bash -c '
  probe=build/default/bench/startup-probe
  window=build/default/bench/empty-window
  tool=build/default/ui/magicpacket
  one() {  # LABEL then the command line of one start
    local label=$1; shift
    "$@" | awk -v l="$label" "/^median:/ { print l \"\t\" \$2 \"\t\" \$8 \"\t\" \$14 }"
  }
  # One untimed start of each warms the page cache and the font cache.
  "$probe" 1 "$window" --japanese >/dev/null
  "$probe" 1 "$tool" >/dev/null
  for ((i = 0; i < $0; ++i)); do
    one "empty Qt 6 Widgets window"                 "$probe" 1 "$window"
    one "the same with one Latin label"             "$probe" 1 "$window" --text
    one "the same with one Japanese label"          "$probe" 1 "$window" --japanese
    one "magicpacket"                               "$probe" 1 "$tool"
    one "magicpacket, Japanese locale (Qt translations loaded)" \
        env LANG=ja_JP.UTF-8 "$probe" 1 "$tool"
  done
' "$rounds" | awk -F '\t' '
  {
    if (!($1 in c)) name[++n] = $1
    t[$1, ++c[$1]] = $2
    p[$1, c[$1]] = $3
    m[$1, c[$1]] = $4
  }
  function median(a, key, count,   i, j, v, tmp) {
    for (i = 1; i <= count; ++i) v[i] = a[key, i] + 0
    for (i = 2; i <= count; ++i) {
      tmp = v[i]
      for (j = i - 1; j >= 1 && v[j] > tmp; --j) v[j + 1] = v[j]
      v[j + 1] = tmp
    }
    return v[int((count + 1) / 2)]
  }
  END {
    for (i = 1; i <= n; ++i) {
      k = name[i]
      printf "%-55s %6.1f ms to the mapped window, %6.1f ms to its first paint, %5.1f MiB peak resident (median of %d)\n",
             k, median(t, k, c[k]), median(p, k, c[k]), median(m, k, c[k]), c[k]
    }
    # The yardstick: the smallest window that shows Japanese text, as the tool does.
    base = "the same with one Japanese label"
    for (i = 1; i <= n; ++i) {
      k = name[i]
      if (k ~ /^magicpacket/) {
        printf "%-55s %5.2f times the time to the mapping, %5.2f to the first paint, %5.2f times the memory of one Japanese label\n",
               k, median(t, k, c[k]) / median(t, base, c[base]),
               median(p, k, c[k]) / median(p, base, c[base]),
               median(m, k, c[k]) / median(m, base, c[base])
      }
    }
  }'
echo "load average after: $(cut -d " " -f 1-3 /proc/loadavg)"
