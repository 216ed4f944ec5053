#!/bin/bash
# A release configure refuses to go on without the update public key, and goes on with one.
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardline-release-configure-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
release=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DHOARDLINE_BUILD_TESTS=OFF -DHOARDLINE_BUILD_SHELL=OFF)

if cmake -S "$source_dir" -B "$work/without" "${release[@]}" >"$work/without.log" 2>&1; then
    echo "a release configure without the update public key went through" >&2
    exit 1
fi
if ! grep -q "A release build needs HOARDLINE_UPDATE_PUBLIC_KEY" "$work/without.log"; then
    echo "the refusal does not name the missing key:" >&2
    cat "$work/without.log" >&2
    exit 1
fi
# Any non-empty key gets past the check; what it holds is the updater's business at run time.
if ! cmake -S "$source_dir" -B "$work/with" "${release[@]}" -DHOARDLINE_UPDATE_PUBLIC_KEY=RWQtestkey >"$work/with.log" 2>&1; then
    echo "a release configure with a key failed:" >&2
    cat "$work/with.log" >&2
    exit 1
fi
echo "release configure: refused without the key, accepted with one"
