#!/usr/bin/env bash
# Builds the Debian package from a clone: installs what is missing, then
# builds the program in build/plain as run.sh does (no tests or benchmarks)
# and makes zelvik_<version>_<arch>.deb there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}" "${ZELVIK_PACKAGE_PACKAGES[@]}"
mkdir -p build
zelvik_configure build/plain -DZELVIK_SANITIZE= -DZELVIK_BUILD_TESTS=OFF -DZELVIK_BUILD_BENCH=OFF
cmake --build build/plain -j "$(nproc)" --target package
version=$(sed -nE 's/^project\(Zelvik VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb=build/plain/zelvik_${version}_$(dpkg --print-architecture).deb
echo "package.sh: built $deb"
echo "package.sh: install it with: apt install ./$deb"
