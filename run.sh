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
# Without a display the toolkit would only abort with a list of plug-ins.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: built build/plain/src/app/zelvik, but there is no display to show the window on." >&2
  echo "run.sh: start it from a desktop session, or without one: xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec build/plain/src/app/zelvik "$@"
