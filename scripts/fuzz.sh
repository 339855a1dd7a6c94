#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang-14 (AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs them from a seed corpus made by the test tools.
#
#   scripts/fuzz.sh --smoke                 every target for 45 s (CI)
#   scripts/fuzz.sh [--time=SECONDS] [--workers=N] [TARGET...]
#                                           long runs, default 4 hours, 1 worker each
#
# Corpora grow in build-fuzz/corpus/<target>/, crashing or hanging inputs land in
# build-fuzz/artifacts/<target>/, logs in build-fuzz/logs/<target>/. Exits non-zero when any
# target found a crash, a hang or a leak. Minimised findings belong in
# fuzz/regressions/<target>/, which ctest replays.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(fuzz_list fuzz_test fuzz_volumes fuzz_decode fuzz_roundtrip fuzz_extract fuzz_recover)
seconds=14400
workers=1
smoke=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1; seconds=45 ;;
    --time=*) seconds="${arg#--time=}" ;;
    --workers=*) workers="${arg#--workers=}" ;;
    fuzz_*) targets+=("$arg") ;;
    *) echo "usage: $0 [--smoke] [--time=SECONDS] [--workers=N] [TARGET...]" >&2; exit 2 ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")

build="$PWD/build-fuzz"
regressions="$PWD/fuzz/regressions"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDEVEX_FUZZ=ON -DDEVEX_TESTS=ON -DDEVEX_WIN=OFF -DDEVEX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" fuzz_seeds

rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds" >/dev/null

run_target() {
  local target=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1/" logs="$build/logs/$1"
  rm -rf "$logs"
  mkdir -p "$corpus" "$artifacts" "$logs" "$regressions/$target"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$artifacts")
  if ((workers > 1)); then
    options+=(-workers="$workers" -jobs="$workers")
  fi
  # Workers write their own fuzz-N.log into the current directory.
  # The recovery mode starts from the extract target's seeds.
  local seeds="$build/seeds/$target"
  [ "$target" = fuzz_recover ] && seeds="$build/seeds/fuzz_extract"
  (cd "$logs" && "$build/fuzz/$target" "${options[@]}" "$corpus" "$seeds" \
     "$regressions/$target" >"$logs/main.log" 2>&1)
}

# The targets run side by side; each log tells executions and findings.
declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    # With workers, the main log repeats their figures: count the workers' logs then.
    logs=("$build/logs/$target"/fuzz-*.log)
    [ -e "${logs[0]}" ] || logs=("$build/logs/$target/main.log")
    runs=$(cat "${logs[@]}" | grep 'stat::number_of_executed_units' | awk '{s += $2} END {print s + 0}')
    echo "$target: ok, ${seconds} s, ${runs} executions"
  else
    echo "$target: FAILED, see $build/logs/$target/ and $build/artifacts/$target/" >&2
    grep -h -E 'ERROR: |SUMMARY: |Test unit written' "$build/logs/$target"/*.log | head -n 6 >&2 || true
    failed=1
  fi
done
exit "$failed"
