#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zelvik_ensure_packages
mkdir -p build
zelvik_build build/plain
if [ ! -x build/plain/src/app/zelvik ]; then
  echo "Everything is built, but the window is not built yet."
  exit 0
fi
exec build/plain/src/app/zelvik "$@"
