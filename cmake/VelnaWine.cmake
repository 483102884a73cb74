# Tests of the Windows build run under Wine (the toolchain file names it as
# the emulator), in a Wine prefix of the build's own, so that nothing they
# write (registry, application data) touches the user's ~/.wine.
# scripts/test-windows creates the prefix and the display before ctest runs.
set(VELNA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)

function(velna_wine_test test)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${VELNA_WINE_PREFIX};WINEARCH=win64;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
