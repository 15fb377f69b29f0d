#!/usr/bin/env bash
# The window in a real X server with a D-Bus session, as a desktop user meets it:
#  - over AT-SPI, as a screen reader walks it: the top level is a frame with the window's
#    title, and the log is a text named ログ;
#  - three instances started with three spellings of one display (:N, :N.0, unix:N) open
#    at three different places, as one display's instances do.
# Runs inside xvfb-run and dbus-run-session.
# Usage: x11_session_test.sh MAGICPACKET AT_SPI_BUS_LAUNCHER
set -euo pipefail
tool=$1
launcher=$2
title='MagicPacket (WOL) テスト'

runtime=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- AT-SPI ---
"$launcher" --launch-immediately &
pids+=($!)
bus=
for _ in $(seq 100); do
  bus=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress 2>/dev/null) && break
  sleep 0.1
done
[ -n "$bus" ] || fail "the accessibility bus did not start"
bus=${bus#\(\'}
bus=${bus%\',\)}
# What a screen reader does when it starts: tell the applications to speak AT-SPI.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

QT_QPA_PLATFORM=xcb "$tool" &
pids+=($!)

atspi() {  # NAME PATH METHOD [ARGS...]
  local name=$1 path=$2 method=$3
  shift 3
  gdbus call --address "$bus" --dest "$name" --object-path "$path" --method "$method" "$@"
}
children() {  # NAME PATH: the children's paths, one a line
  # gdbus names the type of the first path only.
  atspi "$1" "$2" org.a11y.atspi.Accessible.GetChildren | grep -o "'/[^']*'" | tr -d "'"
}
role() { atspi "$1" "$2" org.a11y.atspi.Accessible.GetRoleName; }
name() {
  atspi "$1" "$2" org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name
}

# The application registers once its window exists.
app=
for _ in $(seq 100); do
  while read -r candidate; do
    if [ "$(name "$candidate" /org/a11y/atspi/accessible/root 2>/dev/null)" = "(<'magicpacket'>,)" ]; then
      app=$candidate
    fi
  done < <(atspi org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
    org.a11y.atspi.Accessible.GetChildren | grep -o "('[^']*', objectpath" | cut -d"'" -f2)
  [ -n "$app" ] && [ -n "$(children "$app" /org/a11y/atspi/accessible/root)" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "magicpacket never registered with the AT-SPI registry"

frame=$(children "$app" /org/a11y/atspi/accessible/root | head -1)
[ "$(role "$app" "$frame")" = "('frame',)" ] || fail "top level is $(role "$app" "$frame"), not a frame"
[ "$(name "$app" "$frame")" = "(<'$title'>,)" ] || fail "the frame is named $(name "$app" "$frame")"
echo "ok: the top level is a frame named $title"

# Breadth first through the window's tree, to the log.
queue=("$frame")
found=
for ((i = 0; i < ${#queue[@]} && i < 300; ++i)); do
  node=${queue[i]}
  if [ "$(role "$app" "$node")" = "('text',)" ] && [ "$(name "$app" "$node")" = "(<'ログ'>,)" ]; then
    found=$node
    break
  fi
  mapfile -t -O "${#queue[@]}" queue < <(children "$app" "$node")
done
[ -n "$found" ] || fail "no text named ログ under the frame"
echo "ok: the log is a text named ログ"

# --- One display, three spellings ---
number=${DISPLAY#:}
number=${number%%.*}
for spelling in ":$number" ":$number.0" "unix:$number"; do
  DISPLAY=$spelling QT_QPA_PLATFORM=xcb "$tool" &
  pids+=($!)
done
places=
for _ in $(seq 100); do
  places=$(xwininfo -root -tree | grep -F "\"$title\"" | grep -o '+[0-9]*+[0-9]*$' | sort -u)
  [ "$(printf '%s\n' "$places" | grep -c .)" -ge 4 ] && break
  sleep 0.1
done
expected=$(printf '%s\n' +192+107 +224+139 +256+171 +288+203 | sort -u)
[ "$places" = "$expected" ] ||
  fail "four instances on one display opened at: $(tr '\n' ' ' <<<"$places")" \
    "(expected: $(tr '\n' ' ' <<<"$expected"))"
echo "ok: :$number, :$number.0 and unix:$number take one display's places"
