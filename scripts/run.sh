#!/usr/bin/env bash
# Sets everything up, then starts Orvek (windows when a display exists,
# headless otherwise). Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
exec "${ORVEK_BUILD_DIR:-$root/build/release}/orvek" "$@"
