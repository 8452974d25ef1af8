#!/usr/bin/env bash
# Builds the libFuzzer targets of bench/fuzz with clang (address and
# undefined-behaviour sanitizers on) in build/fuzz and runs each for a bounded
# time, printing one line per target.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS (or the FUZZ_SECONDS environment variable) is the time per target,
# 60 by default. Without TARGET names every bench/fuzz/*_fuzz.cpp runs.
# New inputs are kept in build/fuzz/corpus/<target> (the committed seeds in
# bench/fuzz/corpus/<target> are only read); a crashing input is written to
# build/fuzz/artifacts/<target>/ and the run's log to build/fuzz/logs/.
# The exit status is non-zero when any target failed. FUZZ_TIMEOUT (seconds,
# 60 by default) is how long one input may run before it counts as a hang:
# on a loaded machine a niced run starves, and 10 s gave false hangs.
set -u
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in bench/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

# shellcheck source=../scripts/setup.sh
. scripts/setup.sh
zelvik_ensure_packages "${ZELVIK_APP_PACKAGES[@]}" clang libclang-rt-14-dev || { echo "fuzz: cannot install clang"; exit 1; }

build=build/fuzz
mkdir -p build
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIK_FUZZ=ON >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1

failed=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  seeds=()
  [ -d "bench/fuzz/corpus/$t" ] && seeds=("bench/fuzz/corpus/$t")

  "$build/$t" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-60}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1)
  inputs=$(find "$corpus" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    printf '%-16s ok     %s runs in %s s, %s exec/s, %s, corpus %s inputs\n' \
      "$t" "${runs:-?}" "$seconds" "${rate:-?}" "${cov:-cov: ?}" "$inputs"
  else
    failed=1
    crash=$(grep -a -o 'Test unit written to [^ ]*' "$log" | tail -1 | sed 's/Test unit written to //')
    reason=$(grep -a -m1 -E 'runtime error|^==[0-9]+== ?ERROR|^[a-z]+: ' "$log")
    printf '%-16s FAILED %s; input %s; log %s\n' "$t" "${reason:-exit status $rc}" \
      "${crash:-none}" "$log"
  fi
done
exit $failed
