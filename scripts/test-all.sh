#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# native build, the sanitizer build, the Windows cross build (under Wine),
# the Windows zip (unpacked and run under a clean Wine prefix), the fuzz
# targets (a short run each) and the dialog in a real window.
# Usage: scripts/test-all.sh        (from anywhere in the repository)
# Skip stages with NORVANE_SKIP="win32 package fuzz gui" for a quicker local run.
set -uo pipefail

cd "$(dirname "$0")/.."
jobs="$(nproc)"
skip=" ${NORVANE_SKIP:-} "
passed=0
failed=0
failures=()

note() { printf '\n=== %s ===\n' "$*"; }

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
  local preset="$1"
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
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
# warnings not fatal) must always build.
if [[ "$skip" != *" plain "* ]]; then
  note "plain Release build"
  stage "plain Release build" bash -c \
    'cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build/plain -j "$0"' "$jobs"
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
    'zip="$(scripts/package-win32.sh build/dist)" && tests/package/run-package-test.sh "$zip" build/win32'
fi

if [[ "$skip" != *" fuzz "* ]]; then
  note "fuzz (short runs over the corpora)"
  if build fuzz; then
    for fuzzer in build/fuzz/fuzz/*_fuzzer; do
      [ -x "$fuzzer" ] || continue
      name="$(basename "$fuzzer" _fuzzer)"
      corpus="fuzz/corpus/$name"
      work="$(mktemp -d)"
      log="build/fuzz/$name.log"
      if "$fuzzer" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 "$work" "$corpus" >"$log" 2>&1; then
        echo "fuzz $name: $(grep -Eo '#[0-9]+' "$log" | tail -n 1 | tr -d '#') runs, nothing found"
        passed=$((passed + 1))
      else
        tail -n 40 "$log"
        failed=$((failed + 1)); failures+=("fuzz $name (see $log)")
      fi
      rm -rf "$work"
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

note "result"
for failure in "${failures[@]}"; do echo "FAILED: $failure"; done
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
