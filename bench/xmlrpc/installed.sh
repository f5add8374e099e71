#!/usr/bin/env bash
# The core as installed, in one run beside Python's SimpleXMLRPCServer and a
# bare epoll server (xmlrpc_bench's BM_Core, BM_Python and BM_Bare): the
# program folder installed into a temporary folder (cmake --install; the
# build's own program files where the build has no install rules), the
# sample installation loaded, the network log on as always, "Hello" and
# "system.listMethods" under `ab -k` at 1, 8 and 64 connections, and the
# idle core's CPU.
#
#   bench/xmlrpc/installed.sh [BUILD_DIR] [xmlrpc_bench options...]
#
# The machine's load is printed before and after: figures taken on a busy
# machine say little. KESCORE_AB_CALLS sets the calls per run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
bench=$build/bench/xmlrpc/xmlrpc_bench
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }

tmp=$(mktemp -d /tmp/kescore-installed-XXXXXX)
core_pid=
cleanup() {
  if [ -n "$core_pid" ]; then kill "$core_pid" 2>/dev/null || true; wait "$core_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

prog=$tmp/prog
cmake --install "$build" --prefix "$prog" >/dev/null 2>&1 || true
exe=$( (find "$prog" -maxdepth 2 -name kescore -type f -perm -u+x 2>/dev/null || true) | head -1)
if [ -z "$exe" ]; then
  # No install rules: the program folder is the build's program and its data folders.
  mkdir -p "$prog"
  cp "$build/kescore" "$prog/"
  for d in "$build"/*/; do
    case $(basename "$d") in Lang|Help|Data) cp -r "$d" "$prog/" ;; esac
  done
  find "$build" -maxdepth 1 -type f \( -name '*.xml' -o -name '*.txt' -o -name '*.ini' \) \
    -exec cp {} "$prog/" \;
  exe=$prog/kescore
fi
home=$(dirname "$exe")

mkdir -p "$tmp/run"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA_PRO\\KESCORE]\r\n"XMLIPPORT"=dword:00000000\r\n"SoapPort"=dword:00000000\r\n' \
  > "$tmp/kescore.reg"
KESCORE_HOME=$home KESCORE_REGISTRY=$tmp/kescore.reg XDG_RUNTIME_DIR=$tmp/run \
  "$exe" --config "$root/tools/samples/config" > "$tmp/core.out" 2>&1 &
core_pid=$!
port=
for _ in $(seq 100); do
  port=$(grep -o 'XML-RPC on port [0-9]*' "$tmp/core.out" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/core.out" >&2; exit 1; }
echo "core: $exe (pid $core_pid), port $port"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
KESCORE_BENCH_CORE_PORT=$port KESCORE_BENCH_CORE_PID=$core_pid "$bench" \
  --benchmark_filter='BM_(Core|Python|Bare|IdleCpu)' "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "network log files: $(find "$home/XMLLOGS" -type f 2>/dev/null | wc -l)"
grep -i "network log" "$tmp/core.out" || true
