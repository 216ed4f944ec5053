#!/usr/bin/env bash
# The include check passes on the project's own tree and fails on an include that points up the order.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check-includes"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$check" "$here/src" >/dev/null

mkdir -p "$work/src/common" "$work/src/kopia" "$work/src/main"
cp "$here/src/README.md" "$work/src/README.md"
printf '#pragma once\n#include "common/error.hpp"\n#include "kopia/kopia_host.hpp"\n' >"$work/src/kopia/kopia_runner.hpp"
printf '#include "kopia/kopia_runner.hpp"\n' >"$work/src/main/backend.cpp"
"$check" "$work/src" >/dev/null

printf '#include "main/backend.hpp"\n' >>"$work/src/kopia/kopia_runner.hpp"
if out="$("$check" "$work/src" 2>&1)"; then
    echo "an upward include was not caught" >&2
    exit 1
fi
grep -q 'kopia_runner.hpp:4: kopia includes main, which is above it' <<<"$out" || { echo "$out" >&2; exit 1; }

mkdir -p "$work/src/stray"
sed -i '$d' "$work/src/kopia/kopia_runner.hpp"
if out="$("$check" "$work/src" 2>&1)"; then
    echo "a module outside the order was not caught" >&2
    exit 1
fi
grep -q 'module stray is not in the order' <<<"$out" || { echo "$out" >&2; exit 1; }
echo "check-includes test passed"
