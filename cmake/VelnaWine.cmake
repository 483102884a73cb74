# Tests of the Windows build run under Wine (the toolchain file names it as
# the emulator), in a Wine prefix of the build's own, so that nothing they
# write (registry, application data) touches the user's ~/.wine.
# scripts/test-windows creates the prefix and the display before ctest runs.
set(VELNA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# Adds the test TEST that runs TARGET's executable under Wine.
function(velna_wine_test test target)
  add_test(NAME ${test} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/win32/wine-run $<TARGET_FILE:${target}>)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT
    "WINEPREFIX=${VELNA_WINE_PREFIX};WINEARCH=win64;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
