#!/usr/bin/env bash
# Whether a change to the script compiler or machine left every listing as it
# was: `kesscript --list` of two builds on every script of the test fixtures
# and of the machine's benchmark, compared byte for byte, exit status
# included.
#
#   scripts/same-listing.sh OLD_KESSCRIPT [NEW_KESSCRIPT]
#
# NEW_KESSCRIPT is build/kesscript by default. OLD_KESSCRIPT is the tool of
# the build to compare with, for example one made from main:
#   git archive main | tar -x -C /tmp/main && cmake -S /tmp/main -B /tmp/main/build -G Ninja \
#     && ninja -C /tmp/main/build kesscript
# Exit status 0 when every listing is the same, 1 when one differs (the
# differences are printed), 2 on a usage error.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:-}
new=${2:-$root/build/kesscript}
if [ -z "$old" ] || [ ! -x "$old" ] || [ ! -x "$new" ]; then
  echo "usage: scripts/same-listing.sh OLD_KESSCRIPT [NEW_KESSCRIPT]" >&2
  exit 2
fi

tmp=$(mktemp -d /tmp/same-listing-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
count=0
differ=0
while IFS= read -r -d '' script; do
  count=$((count + 1))
  "$old" --list "$script" >"$tmp/old" 2>&1
  echo "exit $?" >>"$tmp/old"
  "$new" --list "$script" >"$tmp/new" 2>&1
  echo "exit $?" >>"$tmp/new"
  if ! cmp -s "$tmp/old" "$tmp/new"; then
    differ=$((differ + 1))
    echo "listing differs: ${script#$root/}"
    diff "$tmp/old" "$tmp/new" | head -20
  fi
done < <(find "$root/tests/fixtures/script" "$root/bench/scriptvm/work" -name '*.kes' -print0 | sort -z)

if [ "$count" -eq 0 ]; then
  echo "no scripts found" >&2
  exit 2
fi
echo "$count scripts, $differ listings differ"
[ "$differ" -eq 0 ]
