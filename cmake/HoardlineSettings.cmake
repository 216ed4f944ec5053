# One place for the settings every target shares: warnings, sanitizers, the linker and precompiled headers.
include(CheckLinkerFlag)

# lld links the large sanitizer test programs several times faster than the default linker; scripts/setup
# installs it, and without it the default linker is used.
check_linker_flag(CXX "-fuse-ld=lld" HOARDLINE_HAVE_LLD)

# A compiler cache cannot reuse precompiled headers, so they are only the default without one.
if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(_hoardline_pch_default OFF)
else()
    set(_hoardline_pch_default ON)
endif()
option(HOARDLINE_PRECOMPILED_HEADERS "Precompile the heavy library headers (default: on without a compiler cache)"
       ${_hoardline_pch_default})

set(HOARDLINE_WARNINGS
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror=switch -Werror=return-type -Wno-missing-field-initializers)

function(hoardline_apply_settings target)
    target_compile_options(${target} PRIVATE ${HOARDLINE_WARNINGS})
    if(HOARDLINE_SANITIZERS)
        list(JOIN HOARDLINE_SANITIZERS "," _san)
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
        # The dynamic-type check makes the test programs' units a third slower to compile (they are most
        # of the build) and guards little there: the program's own code keeps it.
        if(HOARDLINE_TEST_CODE AND "undefined" IN_LIST HOARDLINE_SANITIZERS)
            target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
        endif()
    endif()
    # Coverage for libFuzzer in every unit the fuzz targets reach; only they link its driver.
    if(HOARDLINE_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(HOARDLINE_HAVE_LLD)
        target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
endfunction()

# hoardline_apply_standin_settings(<target>): for a stand-in that the tests start as a program of its own,
# thousands of times per run. Optimised and without sanitizers whatever the build: a sanitizer build spent
# ten times the work of each run loading and relocating itself, and the program under test stays sanitized.
function(hoardline_apply_standin_settings target)
    target_compile_options(${target} PRIVATE ${HOARDLINE_WARNINGS} -O2 -g1)
    if(HOARDLINE_HAVE_LLD)
        target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
endfunction()

# hoardline_precompile(<target> <header>...): precompiles the headers for <target> when that is on.
function(hoardline_precompile target)
    if(HOARDLINE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# hoardline_precompile_like(<target> <from>): <target> uses the precompiled headers of <from>, whose
# compiler options it shares.
function(hoardline_precompile_like target from)
    if(HOARDLINE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${from})
    endif()
endfunction()
