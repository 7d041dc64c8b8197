#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# native build, the sanitizer build, the Windows cross build (under Wine),
# the Windows zip (unpacked and run under a clean Wine prefix), the fuzz
# targets (a short run each) and the dialog in a real window. Each
# configuration is built once, and the time of every stage is shown at the
# end.
# Usage: scripts/test-all.sh        (from anywhere in the repository)
# Skip stages with NORVANE_SKIP="win32 package fuzz gui plain" for a quicker local run.
set -uo pipefail

cd "$(dirname "$0")/.."
jobs="$(nproc)"
skip=" ${NORVANE_SKIP:-} "
passed=0
failed=0
failures=()

# ---- Time per stage: wall clock, and the processor time of the commands ----
stage_names=()
stage_walls=()
stage_cpus=()
stage_name=""
stage_start=0
stage_cpu_start=0
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT

# Sets cpu to the processor time (user and system, in seconds) of this
# shell's finished commands. `times` must run in this shell: in a subshell
# it counts only the subshell's own.
cpu=0
measure_cpu() {
  times >"$times_file"
  cpu="$(tail -n 1 "$times_file" | tr -d 's' | tr 'm' ' ' |
    awk '{ printf "%d\n", $1 * 60 + $2 + $3 * 60 + $4 }')"
}

end_stage() {
  [ -n "$stage_name" ] || return 0
  measure_cpu
  stage_names+=("$stage_name")
  stage_walls+=($((SECONDS - stage_start)))
  stage_cpus+=($((cpu - stage_cpu_start)))
  stage_name=""
}

mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

note() {
  end_stage
  stage_name="$*"
  stage_start=$SECONDS
  measure_cpu
  stage_cpu_start=$cpu
  printf '\n=== %s ===\n' "$*"
}

# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {
  local preset="$1" parallel="${2:-$jobs}" log
  log="$(mktemp)"
  ctest --preset "$preset" -j "$parallel" --timeout 600 2>&1 | tee "$log"
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    failed=$((failed + 1)); failures+=("ctest $preset: no result")
  else
    local bad total
    bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
    total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
    passed=$((passed + total - bad)); failed=$((failed + bad))
    [ "$bad" -eq 0 ] || failures+=("ctest $preset: $bad failed")
  fi
  rm -f "$log"
}

# Counts one stage that is not a ctest run.
stage() {
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

build() {
  local preset="$1"; shift
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "$@"
}

# The targets that a build folder ($1) defines below one of its source
# folders ($2), without CMake's own (test, install...).
targets_below() {
  sed -n "s|^$(pwd)/$1/$2/\\(.*/\\)\\{0,1\\}CMakeFiles/\\([^/]*\\)\\.dir\$|\\2|p" \
    "$1/CMakeFiles/TargetDirectories.txt" |
    grep -vxE 'test|edit_cache|rebuild_cache|install(/.*)?|list_install_components' | LC_ALL=C sort -u
}

note "dependencies"
scripts/install-deps.sh test || { echo "summary: 0 passed, 1 failed"; exit 1; }

for preset in default asan; do
  note "$preset"
  if build "$preset"; then
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1" \
      run_ctest "$preset"
  else
    failed=$((failed + 1)); failures+=("build $preset")
  fi
done

# A packager's plain build (no preset, the distribution's compiler at -O3,
# warnings not fatal) must always build: configured exactly as a packager
# does, it builds the programs and libraries. The tests and benchmarks
# compile the same there as in the default build, which already built them.
if [[ "$skip" != *" plain "* ]]; then
  note "plain Release build"
  plain_build() {
    cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
    local targets
    mapfile -t targets < <(targets_below build/plain src)
    [ ${#targets[@]} -gt 0 ] && cmake --build build/plain -j "$jobs" --target "${targets[@]}"
  }
  stage "plain Release build" plain_build
fi

if [[ "$skip" != *" win32 "* ]]; then
  note "win32 (under Wine)"
  if scripts/build-win32-deps.sh && build win32; then
    run_ctest win32 "$(( jobs > 8 ? 8 : jobs ))"
  else
    failed=$((failed + 1)); failures+=("build win32")
  fi
fi

# The Windows download: the zip that scripts/package-win32.sh writes, unpacked
# and run on a clean Wine prefix.
if [[ "$skip" != *" win32 "* ]] && [[ "$skip" != *" package "* ]]; then
  note "Windows zip (unpacked, under a clean Wine prefix)"
  stage "package" bash -c \
    'zip="$(NORVANE_JOBS="$0" scripts/package-win32.sh build/dist)" && tests/package/run-package-test.sh "$zip" build/win32' \
    "$jobs"
fi

# One fuzzer per processor at a time, each for the same short time.
if [[ "$skip" != *" fuzz "* ]]; then
  note "fuzz (short runs over the corpora)"
  # The whole build, not only the fuzzers: it is also the one clang build
  # of every library and program, with warnings as errors.
  if build fuzz && mapfile -t fuzz_targets < <(targets_below build/fuzz fuzz | grep '_fuzzer$') &&
    [ ${#fuzz_targets[@]} -gt 0 ]; then
    fuzz_one() {
      local name="$1" work
      work="$(mktemp -d)"
      # An input that fails is kept beside the log, not in the source tree.
      "build/fuzz/fuzz/${name}_fuzzer" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build/fuzz/$name-" "$work" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1
      echo $? >"build/fuzz/$name.status"
      rm -rf "$work"
    }
    running=0
    for target in "${fuzz_targets[@]}"; do
      fuzz_one "${target%_fuzzer}" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
    done
    wait
    for target in "${fuzz_targets[@]}"; do
      name="${target%_fuzzer}"
      log="build/fuzz/$name.log"
      if [ "$(cat "build/fuzz/$name.status" 2>/dev/null)" = 0 ]; then
        echo "fuzz $name: $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log") runs, nothing found"
        passed=$((passed + 1))
      else
        tail -n 40 "$log"
        failed=$((failed + 1)); failures+=("fuzz $name (see $log)")
      fi
    done
  else
    failed=$((failed + 1)); failures+=("build fuzz")
  fi
fi

if [[ "$skip" != *" gui "* ]] && [ -x tests/gui/run-gui-test.sh ]; then
  note "dialog in a real window (three runs)"
  for run in 1 2 3; do
    stage "gui run $run" tests/gui/run-gui-test.sh build/win32
  done
fi

end_stage
printf '\n=== time per stage (wall clock, processor time of its commands) ===\n'
total_wall=0
total_cpu=0
for i in "${!stage_names[@]}"; do
  printf '%-52s %8s %8s\n' "${stage_names[$i]}" "$(mmss "${stage_walls[$i]}")" "$(mmss "${stage_cpus[$i]}")"
  total_wall=$((total_wall + stage_walls[i]))
  total_cpu=$((total_cpu + stage_cpus[i]))
done
printf '%-52s %8s %8s\n' "all stages" "$(mmss "$total_wall")" "$(mmss "$total_cpu")"

note "result"
for failure in "${failures[@]}"; do echo "FAILED: $failure"; done
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
