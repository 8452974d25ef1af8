# Shared by run.sh and test.sh: install what is missing, then configure and build.
# Sourced, not run.

ZELVIK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libudev-dev umockdev libumockdev-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  xvfb xauth
  fonts-dejavu-core fonts-liberation2
)

zelvik_missing_packages() {
  local p missing=()
  for p in "${ZELVIK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

zelvik_ensure_packages() {
  local missing
  missing=$(zelvik_missing_packages "$@")
  if [ -n "$missing" ]; then
    echo "== installing: $missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq || return 1
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing || return 1
  fi
}

# zelvik_build DIR [cmake args...]
zelvik_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$(nproc)"
}
