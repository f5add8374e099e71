#!/usr/bin/env bash
# Set up, build, and run the core in the foreground on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ ! -x build/kescore ]; then
  echo "kescore: the program is not built yet"
  exit 0
fi
exec build/kescore "$@"
