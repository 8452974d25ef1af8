# Shared by run.sh, test.sh and scripts/package.sh: install what is missing,
# then configure and build.
# Sourced, not run.

# What the program needs to be built and to run (./run.sh).
ZELVIK_APP_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libudev-dev
  qt6-base-dev libgl-dev
  liblua5.4-dev
  fonts-dejavu-core fonts-liberation2
  qt6-translations-l10n
)
# What the test suite and the benchmarks need besides (./test.sh).
ZELVIK_TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-private-dev
  umockdev libumockdev-dev
  xvfb xauth
  ser2net
  desktop-file-utils appstream man-db groff-base
  lintian
  python3
  python3-junitparser python3-serial
  tshark
  # The accessibility test's buses and its assistive tool, a client of the
  # desktop's AT-SPI library (tests/app/accessibility_bus_test.cpp).
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)
# What a typical desktop machine has that has broken the suite before: the
# session bus and the accessibility bus (the toolkit talks to them from a
# thread of its own), and an ordinary desktop's fonts and toolkit
# (imagemagick with Ghostscript and its URW fonts, GTK 3, openbox), on which
# the AddressSanitizer build reported leaks inside fontconfig. test.sh
# installs them every time, so CI runs on such a machine and this kind of
# failure shows there first.
ZELVIK_DESKTOP_PACKAGES=(
  dbus-x11 at-spi2-core
  imagemagick ghostscript fonts-urw-base35 libgtk-3-0 openbox
)
# What building the Debian package needs besides (scripts/package.sh; the
# suite builds it too): the icon's PNG sizes, shlibdeps and its file probe.
ZELVIK_PACKAGE_PACKAGES=(
  librsvg2-bin dpkg-dev file
)
# What bench/peer-compare needs besides: the peer itself, run as it ships,
# and a way to press its buttons under Xvfb.
ZELVIK_PEER_PACKAGES=(cutecom xdotool)

# zelvik_missing_packages PACKAGE...
zelvik_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# zelvik_ensure_packages PACKAGE...
zelvik_ensure_packages() {
  local missing
  missing=$(zelvik_missing_packages "$@")
  if [ -n "$missing" ]; then
    echo "== installing: $missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    # tshark's package asks whether users may capture; no, and no question.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing || return 1
  fi
}

# zelvik_configure DIR [cmake args...]
zelvik_configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}

# zelvik_build DIR [cmake args...]: configures and builds every target.
zelvik_build() {
  zelvik_configure "$@" && cmake --build "$1" -j "$(nproc)"
}
