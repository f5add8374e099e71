#!/bin/sh
# The whole configuration image of a console, as the export of the test
# installation fills it, written over a simulated line at 9600 baud and
# compared cell by cell with the golden images (versions 1.99 and 2.10).
# About five minutes per version, so ctest runs only the smaller case
# (tests/services/ConsoleExportWriteTest.cpp).
#   tools/console-write-check.sh [BUILD_DIR]
set -e
build=${1:-build}
exec "$build/tests/services/services_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='DISABLED_WholeImage/*'
