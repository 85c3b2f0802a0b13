#!/usr/bin/env bash
# How scripts/package-windows runs the tests under Wine, against a CTest
# folder made here: a test that fails once and then passes is named in the
# summary and passes the run; one that fails twice fails it and is not named
# as passed; with every test passing, nothing is run again; a folder in which
# CTest finds no test at all fails the run.
# The settings and stand-ins below are read by the sourced script:
# shellcheck disable=SC2034,SC2154,SC2317 source-path=SCRIPTDIR
# shellcheck source=package_windows_sourced.sh
. "$(dirname "$0")/package_windows_sourced.sh" "$1"

# A test that fails on its first run only: its marker says it ran before.
tests=$work/tests
mkdir -p "$tests"
cat >"$tests/flaky.sh" <<'T'
[ -e "$1" ] && exit 0
: >"$1"
exit 1
T
write_tests() {
  printf '%s\n' "$@" >"$tests/CTestTestfile.cmake"
  rm -f "$tests"/*.ran
}
steady="add_test(Steady.Passes true)"
flaky="add_test(Flaky.FailsOnce sh $tests/flaky.sh $tests/flaky.ran)"
broken="add_test(Broken.AlwaysFails false)"

run() { ctest_twice "$tests" --output-on-failure -j 2 >"$work/out" 2>&1; }

write_tests "$steady" "$flaky"
run || fail "a test that passed on its second run failed the run: $(cat "$work/out")"
grep -q '^== passed on the second run: Flaky.FailsOnce$' "$work/out" ||
  fail "no summary naming Flaky.FailsOnce: $(cat "$work/out")"

write_tests "$steady" "$flaky" "$broken"
run && fail "a test that failed twice passed the run"
grep -q '^== passed on the second run: Flaky.FailsOnce$' "$work/out" ||
  fail "Flaky.FailsOnce is not named beside a test that failed twice: $(cat "$work/out")"
grep 'passed on the second run' "$work/out" | grep -q Broken &&
  fail "Broken.AlwaysFails is named as passed: $(cat "$work/out")"
grep -q '^== failed twice: Broken.AlwaysFails$' "$work/out" ||
  fail "Broken.AlwaysFails is not named as failing twice: $(cat "$work/out")"

write_tests "$steady"
run || fail "a passing test failed the run: $(cat "$work/out")"
grep -q 'second run\|running again' "$work/out" && fail "a passing run ran again: $(cat "$work/out")"

# CTest finds no test in a folder without tests (a build whose tests were
# not made) and, left to itself, returns 0.
write_tests
run && fail "a run that found no tests passed: $(cat "$work/out")"
rm "$tests/CTestTestfile.cmake"
run && fail "a folder without a test file passed: $(cat "$work/out")"

if [ "$failures" = 0 ]; then echo "package-windows reruns: all cases passed"; fi
exit $((failures > 0))
