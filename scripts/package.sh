#!/usr/bin/env bash
# Builds the Debian package from a clone: installs what is missing, builds
# build/plain as run.sh does, then makes zelvik_<version>_<arch>.deb there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
zelvik_ensure_packages
mkdir -p build
zelvik_build build/plain
cmake --build build/plain --target package
version=$(sed -nE 's/^project\(Zelvik VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb=build/plain/zelvik_${version}_$(dpkg --print-architecture).deb
echo "package.sh: built $deb"
echo "package.sh: install it with: apt install ./$deb"
