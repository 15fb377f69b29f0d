# Sourced by the command-line speed scripts: installs hyperfine, builds the sender, the
# monitor and the C floor named in $1, and starts the monitor on a loopback port ($port)
# for the sends to go to; it is stopped when the script exits.
bash scripts/install-deps.sh
if ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq hyperfine
fi
cmake --preset default >/dev/null
cmake --build --preset default --target magicpacket-send magicpacket-listen "$1" >/dev/null

port=$(( 40000 + RANDOM % 20000 ))
# The monitor reads and prints each datagram, as a listening host would take it.
build/default/cli/magicpacket-listen --bind=127.0.0.1 --port=$port >/dev/null 2>&1 &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
sleep 0.2
