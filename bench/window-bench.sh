# Sourced by bench/window-throughput, bench/window-latency, bench/idle and
# bench/window-remote:
# installs what is missing and builds the window driver (and the C floor of
# the log work) in build/bench, without sanitizers. Sets WINDOW_DRIVER.

zelvik_window_driver() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.." || return 1
  # shellcheck source=../scripts/setup.sh
  source scripts/setup.sh
  zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}" "${ZELVIK_TEST_PACKAGES[@]}" || { echo "setup failed"; return 1; }
  mkdir -p build
  local dir=build/bench
  echo "== building the window driver in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVIK_SANITIZE= \
    -DZELVIK_BUILD_APP=ON -DZELVIK_BUILD_BENCH=ON >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$(nproc)" --target window_driver log_reference >"$dir.build.log" 2>&1 \
    || { tail -50 "$dir.build.log"; return 1; }
  export QT_QPA_PLATFORM=offscreen
  WINDOW_DRIVER=$PWD/$dir/bench/window_driver
}

# Runs the driver, leaving out Qt's note about a missing runtime folder.
zelvik_run_driver() {
  "$WINDOW_DRIVER" "$@" 2> >(grep -v 'XDG_RUNTIME_DIR' >&2)
}
