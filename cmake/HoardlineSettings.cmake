# One place for the settings every target shares: warnings and sanitizers.
function(hoardline_apply_settings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror=switch
        -Werror=return-type -Wno-missing-field-initializers)
    if(HOARDLINE_SANITIZE)
        string(REPLACE ";" "," _san "${HOARDLINE_SANITIZE}")
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
    endif()
endfunction()
