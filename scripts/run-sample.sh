#!/usr/bin/env bash
# The part of scripts/run.sh after the build: runs the core in the foreground.
#
#   scripts/run-sample.sh               the sample installation (tools/samples/config):
#                                       COM1 a simulated direct line (a Q715-2 at
#                                       address 3), COM2 a simulated console line (the
#                                       central console at 1, a Q715-2 at 5 behind it)
#   scripts/run-sample.sh --config DIR  your installation (T<N>.txt tables in DIR) on
#                                       the real lines: COM<n> as your registry maps it
#
# Environment: KESCORE_BUILD_DIR (default build), KESCORE_RUN_DIR (the run folder,
# default build/run: the registry, the lock files, the shell link's socket, the logs
# and the simulators' command pipes), KESCORE_XMLRPC_PORT (default 8080; 0 picks a
# free one, named on the start line), KESCORE_SOAP_PORT (default 27024) and
# KESCORE_WEB_PORT (the web page, default 8086).
# Ctrl-C (or SIGTERM) ends the core and every simulator this script started.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${KESCORE_BUILD_DIR:-$root/build}" && pwd)"
run="${KESCORE_RUN_DIR:-$build/run}"
port="${KESCORE_XMLRPC_PORT:-8080}"
soap="${KESCORE_SOAP_PORT:-27024}"
web="${KESCORE_WEB_PORT:-8086}"
config="$root/tools/samples/config"
own=""
while [ $# -gt 0 ]; do
  case "$1" in
    --config) [ $# -ge 2 ] || { echo "run-sample: --config needs a folder" >&2; exit 2; }
              config="$(cd "$2" && pwd)"; own=1; shift 2 ;;
    *) echo "usage: scripts/run-sample.sh [--config DIR]" >&2; exit 2 ;;
  esac
done
if [ ! -x "$build/kescore" ]; then
  echo "run-sample: $build/kescore is not built (scripts/run.sh builds it)" >&2
  exit 1
fi

# Your own installation: your registry, your program folder, your lines.
if [ -n "$own" ]; then
  exec "$build/kescore" --config "$config"
fi

mkdir -p "$run"
run="$(cd "$run" && pwd)"
sim="$build/tools/rs485sim/rs485sim"
if [ ! -x "$sim" ]; then
  echo "run-sample: the device simulator $sim is not built (scripts/run.sh builds it)" >&2
  exit 1
fi
pids=()
core=""

stop() {
  trap - INT TERM EXIT
  if [ -n "$core" ] && kill -0 "$core" 2>/dev/null; then
    # SIGTERM: a job this script started in the background ignores SIGINT.
    kill -TERM "$core" 2>/dev/null || true
    wait "$core" 2>/dev/null || true
  fi
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  exec 7>&- 8>&- || true
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

# Each simulator reads its commands from a pipe in the run folder; the script
# keeps the pipe open, so a command written into it never ends the simulator.
for n in 1 2; do
  rm -f "$run/com$n.cmd" "$run/ttyCOM$n"
  mkfifo "$run/com$n.cmd"
done
exec 7<>"$run/com1.cmd" 8<>"$run/com2.cmd"
"$sim" --link "$run/ttyCOM1" --device 3:16:110 <"$run/com1.cmd" >"$run/com1.log" 2>&1 &
pids+=($!)
"$sim" console --link "$run/ttyCOM2" --console 1:0:120 <"$run/com2.cmd" >"$run/com2.log" 2>&1 &
pids+=($!)
echo "device 1 5 16 110" >&8
for _ in $(seq 100); do
  [ -e "$run/ttyCOM1" ] && [ -e "$run/ttyCOM2" ] && break
  sleep 0.05
done

# The operator shell's receiver, which the core asks for the computer list at
# each load, played by tools/receiver: it names this machine (by the address
# its host name has, as the core finds its own) workplace 1, the workplace
# whose event replies run the scenarios of the core's own events (its start).
here="$(python3 -c 'import socket; print(socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET)[0][4][0])' 2>/dev/null || true)"
if [ -z "$here" ]; then
  echo "run-sample: the host name $(hostname) has no IPv4 address; the core finds no workplace of its own and runs no scenario at its start" >&2
fi
python3 "$root/tools/receiver/receiver.py" --port 0 \
  --computers "[{\"ID\": 1, \"GIndex\": 1, \"Name\": \"АРМ оператора\", \"IP\": \"$here\", \"Type\": 1}]" \
  >"$run/receiver.log" 2>&1 &
pids+=($!)
receiver=""
for _ in $(seq 200); do
  receiver="$(head -n 1 "$run/receiver.log" 2>/dev/null || true)"
  [[ "$receiver" =~ ^[0-9]+$ ]] && break
  receiver=""
  sleep 0.05
done
if [ -z "$receiver" ]; then
  echo "run-sample: the computer list stand-in did not start:" >&2
  cat "$run/receiver.log" >&2
  exit 1
fi

cat >"$run/kescore.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]
"XMLIPPORT"=dword:$(printf '%08x' "$port")
"SoapPort"=dword:$(printf '%08x' "$soap")
"WebPort"=dword:$(printf '%08x' "$web")
"ReceiverPort"=dword:$(printf '%08x' "$receiver")

[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]
"COM1"="$run/ttyCOM1"
"COM2"="$run/ttyCOM2"
REG
chmod 600 "$run/kescore.reg"

cat <<INFO
kescore: the sample installation (tools/samples/config), run folder $run
  XML-RPC         http://127.0.0.1:$port/ (the start line names the port)
  shell link      tools/shelllink/shelllink.py --socket $run/kescore-shell.sock events
  web page        the address the core prints at its start, also in $run/web-page.url
  computer list   this machine ($here) as workplace 1, from tools/receiver on port $receiver
  COM1            $run/ttyCOM1: a Q715-2 at address 3 (commands: $run/com1.cmd)
  COM2            $run/ttyCOM2: the central console at 1, a Q715-2 at 5 behind it
  an alarm        echo 'event 3 4 3 1 0 0' > $run/com1.cmd      (loop 1 of the Q715-2)
  a key           echo 'event 3 14 14 1 0 1 0 0 10 27 44 61 78 0' > $run/com1.cmd
  lose the device echo 'misbehave 3 silent' > $run/com1.cmd   (and 'misbehave 3 none')
  Ctrl-C ends the core and the simulators.
INFO

cd "$run"
KESCORE_REGISTRY="$run/kescore.reg" XDG_RUNTIME_DIR="$run" \
  "$build/kescore" --config "$config" &
core=$!
status=0
wait "$core" || status=$?
core=""
exit "$status"
