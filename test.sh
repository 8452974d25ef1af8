#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite three times:
# plain, AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}" "${ZELVIK_TEST_PACKAGES[@]}" "${ZELVIK_PACKAGE_PACKAGES[@]}" \
  "${ZELVIK_DESKTOP_PACKAGES[@]}" || { echo "setup failed"; exit 1; }
mkdir -p build

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
# Leaks inside system libraries we do not own are suppressed, each with its
# reason (scripts/lsan.supp); our own leaks stay fatal.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

declare -a SUMMARY=()
TOTAL_PASS=0
TOTAL_FAIL=0
STATUS=0

run_build() {
  local name=$1 dir=build/$1; shift
  echo "== $name: building"
  if ! zelvik_build "$dir" "$@"; then
    SUMMARY+=("$name: 0 passed, 1 failed (build failed)")
    TOTAL_FAIL=$((TOTAL_FAIL + 1)); STATUS=1
    return
  fi
  echo "== $name: testing"
  local log="$dir.ctest.log" args=(--test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600)
  ctest "${args[@]}" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total failed passed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -z "$line" ]; then total=0; failed=1; fi
  passed=$((total - failed))
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  [ "$rc" -ne 0 ] && STATUS=1
  [ "$total" -eq 0 ] && STATUS=1
  SUMMARY+=("$name: $passed passed, $failed failed")
  TOTAL_PASS=$((TOTAL_PASS + passed)); TOTAL_FAIL=$((TOTAL_FAIL + failed))
}

run_build plain -DZELVIK_SANITIZE= -DZELVIK_BUILD_TESTS=ON -DZELVIK_BUILD_BENCH=ON
run_build asan -DZELVIK_SANITIZE=address -DZELVIK_BUILD_TESTS=ON -DZELVIK_BUILD_BENCH=OFF
run_build tsan -DZELVIK_SANITIZE=thread -DZELVIK_BUILD_TESTS=ON -DZELVIK_BUILD_BENCH=OFF

echo
for s in "${SUMMARY[@]}"; do echo "$s"; done
echo "total: $TOTAL_PASS passed, $TOTAL_FAIL failed"
exit $STATUS
