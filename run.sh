#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zelvik_ensure_packages
mkdir -p build
zelvik_build build/plain
# COM1 and COM2 are the two ends of the built-in null-modem cable unless the
# user mapped them (docs/devices.md), so both panels work without hardware.
for n in 1 2; do
  var=ZELVIK_COM$n
  entry="${ZELVIK_DOSDEVICES:-/nonexistent}/com$n"
  if [ -z "${!var:-}" ] && [ ! -e "$entry" ] && [ ! -L "$entry" ]; then
    end=A; [ "$n" = 2 ] && end=B
    export "$var=cable:zelvik:$end"
  fi
done
exec build/plain/src/app/zelvik "$@"
