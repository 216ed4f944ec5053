#!/usr/bin/env bash
# Without arguments, scripts/tidy checks every file changed since the recorded base, not only the newest commit's,
# and a shallow clone fetches the history it needs for that. Run on a shallow clone of this checkout with two new
# commits and a stand-in for clang-tidy that notes the files it is given.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/hoardline-tidy-base-XXXXXX")"
trap 'rm -rf "$work"' EXIT
if ! git -C "$here" rev-parse -q --verify HEAD >/dev/null 2>&1; then
    echo "tidy base: $here is no git checkout" >&2
    exit 77
fi

git clone -q --depth 1 "file://$here" "$work/clone"
cd "$work/clone"
git config user.email tidy-test@example.com
git config user.name "tidy test"
printf '\n// first\n' >>src/common/error.cpp
git commit -qam "first"
printf '\n// second\n' >>src/common/text.cpp
git commit -qam "second"

printf '#!/bin/sh\nfor a; do case "$a" in *.cpp) echo "$a" >>"%s/checked" ;; esac; done\n' "$work" >"$work/tidy"
chmod +x "$work/tidy"
if ! out="$(CLANG_TIDY="$work/tidy" bash scripts/tidy 2>&1)"; then
    echo "scripts/tidy failed: $out" >&2
    exit 1
fi
for file in src/common/error.cpp src/common/text.cpp; do
    if ! grep -qx "$file" "$work/checked"; then
        echo "scripts/tidy did not check $file, changed by a commit since the recorded base: $out" >&2
        exit 1
    fi
done
# A checkout that is shallow itself cannot give the history; the check then runs on every file, as it did here.
if [ "$(git -C "$here" rev-parse --is-shallow-repository)" = false ] &&
    [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "the shallow clone was not deepened" >&2
    exit 1
fi
echo "tidy base: both commits' files checked in a shallow clone"
