#!/usr/bin/env bash
# Installs what is missing, builds Kestrine and runs every test suite:
#   1. the release build: the bundle, the tools, the benchmark (built, not run) and all tests;
#      then the .deb and the tarball, checked, installed and removed again (tests/scripts/package-check.sh);
#      then the built bundle through pluginval at strictness 10 and the VST3 SDK's validator
#      (KESTRINE_PLUGINVAL and KESTRINE_VST3_VALIDATOR, by default in ../shared/tools/ beside
#      the repository; skipped with a note where they are missing, required with CI=true);
#   2. a ThreadSanitizer build running the concurrency tests;
#   3. a clang AddressSanitizer/UndefinedBehaviorSanitizer build running the tests that open
#      and close editors, restore hostile state blocks and cancel network requests, plus
#      bounded runs of the state-block fuzzer and the .vstpreset reader's fuzzer.
# Usage: scripts/test.sh            (from anywhere; run as root on a fresh Debian machine)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=$(nproc)
# Every editor a test opens asks for the published version: keep that traffic on this machine
# (a refused connection on the loopback address). The test builds have folders of their own,
# so the bundle that scripts/demo.sh builds in build/ keeps the real address.
loopback_url=http://127.0.0.1:9/kestrine/version.txt
fuzz_seconds=${KESTRINE_FUZZ_SECONDS:-60}   # both fuzzers together: two thirds state, one third preset

# The validators are no Debian packages: each is found where its variable says, by default in
# the shared tools beside the repository.
pluginval=${KESTRINE_PLUGINVAL:-$root/../shared/tools/pluginval}
vst3_validator=${KESTRINE_VST3_VALIDATOR:-$root/../shared/tools/validator}
missing_validators=()
[[ -x "$pluginval" ]] || missing_validators+=("pluginval (KESTRINE_PLUGINVAL, looked for $pluginval)")
[[ -x "$vst3_validator" ]] || missing_validators+=("the VST3 validator (KESTRINE_VST3_VALIDATOR, looked for $vst3_validator)")

if [[ ${#missing_validators[@]} -gt 0 && "${CI:-}" == true ]]; then
    echo "scripts/test.sh: CI=true needs both validators; missing:" >&2
    printf '  %s\n' "${missing_validators[@]}" >&2
    exit 1
fi

# The LV2 checks use lv2-dev's lv2_validate (which runs sordi's sord_validate) and lilv-utils'
# lv2ls and lv2info; the standalone application's test runs it in Xvfb and drives and
# photographs its window with xdotool and ImageMagick. The package check uses dpkg-shlibdeps,
# lintian, desktop-file-validate, appstreamcli and man.
bash scripts/install-deps.sh googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
    lv2-dev sordi lilv-utils xvfb xauth xdotool imagemagick \
    dpkg-dev lintian desktop-file-utils appstream man-db ccache

# The three builds compile much of the same code: ccache keeps what a previous run compiled, also
# for another clone on the same machine (paths inside the clone are hashed relative to it).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cached=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

step() { printf '\n==== %s\n' "$*"; }

step "release build"
cmake -S . -B build-test -G Ninja "${cached[@]}" -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BENCH=ON -DKESTRINE_VERSION_URL=$loopback_url \
    -DKESTRINE_VST3_VALIDATOR="$vst3_validator"
cmake --build build-test -j"$jobs"

step "release tests"
ctest --test-dir build-test --output-on-failure -j1

step "packages: the .deb and the tarball, installed and removed again"
KESTRINE_VST3_VALIDATOR="$vst3_validator" bash tests/scripts/package-check.sh build-test

bundle=build-test/Kestrine_artefacts/Release/VST3/Kestrine.vst3

step "pluginval, strictness 10"
if [[ -x "$pluginval" ]]; then
    # Its editor tests need a display.
    xvfb-run -a "$pluginval" --strictness-level 10 --validate "$bundle"
else
    echo "SKIPPED: no pluginval at $pluginval; set KESTRINE_PLUGINVAL=/path/to/pluginval to run it"
fi

step "VST3 validator, extended suite"
if [[ -x "$vst3_validator" ]]; then
    "$vst3_validator" -e "$bundle"
else
    echo "SKIPPED: no VST3 validator at $vst3_validator; set KESTRINE_VST3_VALIDATOR=/path/to/validator to run it"
fi

step "ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja "${cached[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRINE_TSAN=ON -DKESTRINE_TOOLS=OFF -DKESTRINE_VERSION_URL=$loopback_url
cmake --build build-tsan -j"$jobs" --target kestrine-tests

step "ThreadSanitizer tests"
# setarch -R: ThreadSanitizer needs the address-space layout it knows, without randomisation.
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    setarch "$(uname -m)" -R build-tsan/tests/kestrine-tests --gtest_filter='Concurrency*:Processor.*:UpdateNotice.*:HostValues.Every*:HostValues.AMirror*:EditorTest.ANaN*'

step "AddressSanitizer and fuzzer build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja "${cached[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRINE_FUZZ=ON -DKESTRINE_TOOLS=OFF -DKESTRINE_VERSION_URL=$loopback_url
cmake --build build-fuzz -j"$jobs"

step "AddressSanitizer tests"
# tests/lsan.supp: two leaks of the framework's LV2 hosting library, which the tests use to load the LV2.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    build-fuzz/tests/kestrine-tests --gtest_filter="${KESTRINE_ASAN_FILTER:-*}"

state_fuzz_seconds=$(( (fuzz_seconds * 2 + 2) / 3 ))
preset_fuzz_seconds=$(( fuzz_seconds - state_fuzz_seconds > 0 ? fuzz_seconds - state_fuzz_seconds : 1 ))

step "state-block fuzzer, ${state_fuzz_seconds} s"
bash tests/fuzz/run.sh build-fuzz "$state_fuzz_seconds" state

step ".vstpreset reader fuzzer, ${preset_fuzz_seconds} s"
bash tests/fuzz/run.sh build-fuzz "$preset_fuzz_seconds" preset

echo
if [[ ${#missing_validators[@]} -gt 0 ]]; then
    echo "All Kestrine test suites passed, but these validators were not found and were skipped:"
    printf '  %s\n' "${missing_validators[@]}"
else
    echo "All Kestrine test suites passed."
fi
