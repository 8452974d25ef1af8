# Sourced by the window benchmarks (bench/window-throughput,
# bench/window-latency, bench/idle, bench/window-remote, bench/peer-compare):
# install what is missing and build in build/bench, without sanitizers.

# zelvik_bench_build "EXTRA PACKAGES" TARGET... : from the work tree's root.
zelvik_bench_build() {
  local extra=$1; shift
  cd "$(dirname "${BASH_SOURCE[0]}")/.." || return 1
  # shellcheck source=../scripts/setup.sh
  source scripts/setup.sh
  # shellcheck disable=SC2086
  zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}" "${ZELVIK_TEST_PACKAGES[@]}" $extra || { echo "setup failed"; return 1; }
  mkdir -p build
  BENCH_DIR=build/bench
  echo "== building $* in $BENCH_DIR"
  cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVIK_SANITIZE= \
    -DZELVIK_BUILD_APP=ON -DZELVIK_BUILD_BENCH=ON >"$BENCH_DIR.configure.log" 2>&1 \
    || { cat "$BENCH_DIR.configure.log"; return 1; }
  cmake --build "$BENCH_DIR" -j "$(nproc)" --target "$@" >"$BENCH_DIR.build.log" 2>&1 \
    || { tail -50 "$BENCH_DIR.build.log"; return 1; }
}

# The window driver (and the C floor of the log work). Sets WINDOW_DRIVER.
zelvik_window_driver() {
  zelvik_bench_build "" window_driver log_reference || return 1
  export QT_QPA_PLATFORM=offscreen
  WINDOW_DRIVER=$PWD/$BENCH_DIR/bench/window_driver
}

# Runs the driver, leaving out Qt's note about a missing runtime folder.
zelvik_run_driver() {
  "$WINDOW_DRIVER" "$@" 2> >(grep -v 'XDG_RUNTIME_DIR' >&2)
}
