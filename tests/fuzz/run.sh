#!/usr/bin/env bash
# Runs a fuzz target for a bounded time: run.sh BUILD_DIR SECONDS [state|preset]
#   state   kestrine-state-fuzz, setStateInformation, seeds in corpus/ (the default)
#   preset  kestrine-preset-fuzz, the .vstpreset reader, seeds in preset-corpus/
# The committed seeds are copied to a scratch folder, so the run never changes them.
# Exits non-zero when the fuzzer finds a crash, a leak, a time-out or a broken check.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
    echo "usage: $0 BUILD_DIR SECONDS [state|preset]" >&2
    exit 2
fi

build_dir=$1
seconds=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case ${3:-state} in
    state)  target=kestrine-state-fuzz;  seeds=$here/corpus ;;
    preset) target=kestrine-preset-fuzz; seeds=$here/preset-corpus ;;
    *)      echo "$0: unknown fuzz target \"$3\" (state or preset)" >&2; exit 2 ;;
esac

fuzzer=$(find "$build_dir" -type f -name "$target" -perm -u+x | head -n 1)

if [[ -z "$fuzzer" ]]; then
    echo "$0: no $target under $build_dir (configure with -DKESTRINE_FUZZ=ON and build it)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"

status=0
"$fuzzer" "$work/corpus" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 || status=$?

if [[ $status -ne 0 ]] || compgen -G "$work/artifacts/*" > /dev/null; then
    findings=$build_dir/fuzz-findings$([[ $target == kestrine-state-fuzz ]] || echo -preset)
    mkdir -p "$findings"
    cp "$work"/artifacts/* "$findings/" 2>/dev/null || true
    echo "$0: finding in $target (exit $status); inputs kept in $findings" >&2
    exit 1
fi
