#!/usr/bin/env bash
# ctest's emulator for the Windows test programs (CMAKE_CROSSCOMPILING_EMULATOR): runs one
# under the Wine that tools/wine-prefix.sh finds, in the prefix tools/wine-test.sh made.
#   tools/wine-run.sh PROGRAM.exe ARGUMENTS...
set -euo pipefail
. "$(dirname "$0")/wine-prefix.sh"
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set: run the Windows tests through tools/wine-test.sh" >&2; exit 1; }
exec "$wine" "$@"
