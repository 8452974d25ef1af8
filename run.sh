#!/usr/bin/env bash
# Installs what the program needs, builds the program alone (no test or
# benchmark target: ./test.sh builds those), and starts the window in the
# folder it was run from, where the port logs go.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")"
clone=$PWD
source scripts/setup.sh
zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}"
mkdir -p build
echo "run.sh: building the program only (build/plain, target zelvik)"
zelvik_configure build/plain -DZELVIK_BUILD_TESTS=OFF -DZELVIK_BUILD_BENCH=OFF
cmake --build build/plain -j "$(nproc)" --target zelvik
# COM1 and COM2 are the two ends of the built-in null-modem cable unless the
# user mapped them (docs/devices.md), so both panels work without hardware.
# A number the user's port map holds counts as mapped too.
map="${XDG_CONFIG_HOME:-${HOME:-/nonexistent}/.config}/zelvik/ports.conf"
for n in 1 2; do
  var=ZELVIK_COM$n
  entry="${ZELVIK_DOSDEVICES:-/nonexistent}/com$n"
  if [ -z "${!var:-}" ] && [ ! -e "$entry" ] && [ ! -L "$entry" ] &&
     ! grep -qsE "^[[:space:]]*COM$n[[:space:]]*=" "$map"; then
    end=A; [ "$n" = 2 ] && end=B
    export "$var=cable:zelvik:$end"
  fi
done
# Without a display the toolkit would only abort with a list of plug-ins.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: built $clone/build/plain/src/app/zelvik, but there is no display to show the window on." >&2
  echo "run.sh: start it from a desktop session, or without one: xvfb-run -a ./run.sh (package xvfb)" >&2
  exit 1
fi
cd "$here"
exec "$clone/build/plain/src/app/zelvik" "$@"
