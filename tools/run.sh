#!/usr/bin/env bash
# Sets up the machine, builds the launcher and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build blimmerton-launcher
exec build/app/blimmerton-launcher "$@"
