#!/bin/bash
# Every optimised configure that is not a test build refuses to go on without the update public key, and goes on
# with one; a build with the key refuses the test-build option; and only a test build's program honours the
# test-only automation switch (the switch's source compiled with each configuration's own flags).
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardline-release-configure-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
plain=(-G Ninja -DHOARDLINE_BUILD_SHELL=OFF)

refused() { # name, expected text, cmake arguments...
    local name=$1 text=$2
    shift 2
    if cmake -S "$source_dir" -B "$work/$name" "$@" >"$work/$name.log" 2>&1; then
        echo "$name: the configure went through" >&2
        return 1
    fi
    if ! grep -q "$text" "$work/$name.log"; then
        echo "$name: the refusal does not say '$text':" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
}

accepted() { # name, cmake arguments...
    local name=$1
    shift
    if ! cmake -S "$source_dir" -B "$work/$name" "$@" >"$work/$name.log" 2>&1; then
        echo "$name: the configure failed:" >&2
        cat "$work/$name.log" >&2
        return 1
    fi
}

failed=0
needs_key="A release build needs HOARDLINE_UPDATE_PUBLIC_KEY"
# With the tests on (the default) or off, an optimised build of any kind is a user's build unless it says otherwise.
for type in Release RelWithDebInfo MinSizeRel; do
    refused "$type-without-key" "$needs_key" "${plain[@]}" "-DCMAKE_BUILD_TYPE=$type" || failed=1
    refused "$type-without-key-or-tests" "$needs_key" "${plain[@]}" "-DCMAKE_BUILD_TYPE=$type" \
        -DHOARDLINE_BUILD_TESTS=OFF || failed=1
done
refused "test-build-with-key" "A test build (HOARDLINE_TEST_BUILD) is never a release" "${plain[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOARDLINE_TEST_BUILD=ON -DHOARDLINE_UPDATE_PUBLIC_KEY=RWQtestkey || failed=1
# Any non-empty key gets past the check; what it holds is the updater's business at run time. The shell is
# configured too, for the switch's flags.
accepted release -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOARDLINE_BUILD_TESTS=OFF \
    -DHOARDLINE_UPDATE_PUBLIC_KEY=RWQtestkey || failed=1
accepted test-build -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOARDLINE_BUILD_TESTS=OFF -DHOARDLINE_TEST_BUILD=ON \
    || failed=1
[ "$failed" = 0 ] || exit 1

# The switch's source and a probe, compiled with the definitions each configuration gives it.
cat >"$work/probe.cpp" <<'PROBE'
#include "shell/test_automation.hpp"
int main() { return hoardline::take_test_automation_setting() ? 7 : 0; }
PROBE
switch_answer() { # build folder → the probe's exit code with the switch set
    local flags
    flags=$(python3 - "$1/compile_commands.json" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("src/shell/test_automation.cpp"):
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        print(" ".join(shlex.quote(w) for w in words if w.startswith("-D")))
        break
else:
    sys.exit("test_automation.cpp is not in the build")
PY
) || return 99
    eval "c++ -std=c++23 $flags -I'$source_dir/src' '$source_dir/src/shell/test_automation.cpp' '$work/probe.cpp' \
        -o '$1/probe'" >"$1/probe.log" 2>&1 || { cat "$1/probe.log" >&2; return 99; }
    HOARDLINE_TEST_ONLY_ALLOW_WEBDRIVER=1 "$1/probe"
}
switch_answer "$work/release"
release_answer=$?
switch_answer "$work/test-build"
test_answer=$?
if [ "$release_answer" != 0 ] || [ "$test_answer" != 7 ]; then
    echo "the automation switch: release build answered $release_answer (want 0, ignored), test build $test_answer (want 7)" >&2
    exit 1
fi
echo "release configure: refused without the key in every optimised build, accepted with one; the test-only switch only in a test build"
