#!/usr/bin/env bash
# Set up, build, and run the sample installation: the core in the
# foreground with tools/samples/config on simulated lines (scripts/run-sample.sh).
# `scripts/run.sh --config DIR` runs your own installation on the real lines instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec bash scripts/run-sample.sh "$@"
