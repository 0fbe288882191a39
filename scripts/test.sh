#!/usr/bin/env bash
# Sets everything up, builds and runs every test. Tests that read the screen get a virtual
# one when no display is there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd build
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" ctest --output-on-failure "$@"
fi
exec ctest --output-on-failure "$@"
