#!/bin/bash
# A configure refuses sanitizer names it does not know, naming the one at fault, and takes the known ones; the
# list form and the comma form of the same sanitizers give every unit, test code included, the same flags.
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardline-sanitize-configure-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
plain=(-G Ninja -DHOARDLINE_BUILD_TESTS=OFF -DHOARDLINE_BUILD_SHELL=OFF)

status=0
for bad in "adress" "address;undefnied" "thread,addres" "memory"; do
    name=${bad//[;,]/_}
    if cmake -S "$source_dir" -B "$work/$name" "${plain[@]}" "-DHOARDLINE_SANITIZE=$bad" >"$work/$name.log" 2>&1; then
        echo "a configure with HOARDLINE_SANITIZE=$bad went through" >&2
        status=1
        continue
    fi
    wrong=$bad
    [ "$bad" = "address;undefnied" ] && wrong=undefnied
    [ "$bad" = "thread,addres" ] && wrong=addres
    # CMake wraps the message; read it as one line.
    if ! tr -s ' \n' '  ' <"$work/$name.log" |
        grep -q "HOARDLINE_SANITIZE holds '$wrong', which is not a sanitizer this build knows"; then
        echo "the refusal of HOARDLINE_SANITIZE=$bad does not name '$wrong':" >&2
        cat "$work/$name.log" >&2
        status=1
    fi
done
for good in "" "address;undefined" "address,undefined" "thread"; do
    name=good_${good//[;,]/_}
    if ! cmake -S "$source_dir" -B "$work/$name" "${plain[@]}" "-DHOARDLINE_SANITIZE=$good" >"$work/$name.log" 2>&1; then
        echo "a configure with HOARDLINE_SANITIZE=$good failed:" >&2
        cat "$work/$name.log" >&2
        status=1
    fi
done
for form in list comma; do
    given="address;undefined"
    [ "$form" = comma ] && given="address,undefined"
    if ! cmake -S "$source_dir" -B "$work/$form" -G Ninja -DHOARDLINE_BUILD_SHELL=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "-DHOARDLINE_SANITIZE=$given" >"$work/$form.log" 2>&1; then
        echo "a configure with tests and HOARDLINE_SANITIZE=$given failed:" >&2
        cat "$work/$form.log" >&2
        status=1
    fi
    sed "s|$work/$form|BUILD|g" "$work/$form/compile_commands.json" >"$work/$form.commands" 2>/dev/null
done
if ! grep -q -- "-fno-sanitize=vptr" "$work/list.commands"; then
    echo "the list form gives the test code no -fno-sanitize=vptr" >&2
    status=1
fi
if ! diff -q "$work/list.commands" "$work/comma.commands" >/dev/null; then
    echo "HOARDLINE_SANITIZE=address,undefined compiles otherwise than address;undefined:" >&2
    diff "$work/list.commands" "$work/comma.commands" | head -n 20 >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "sanitize configure: unknown names refused, known ones taken, both forms alike"
exit "$status"
