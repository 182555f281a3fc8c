# One ctest test per test program: under Wine each start costs a process, so the
# cases of a program run together and GoogleTest prints their summary.
function(kl_add_gtest target)
  add_test(NAME ${target} COMMAND ${target} ${ARGN})
endfunction()

# The checks of a Windows program that run on the build machine (label host),
# so the i686 tree runs them too: it needs no DLL that Windows does not ship
# (no mingw run-time beside it), and it carries its manifest.
function(kl_add_program_checks target)
  add_test(NAME ${target}_imports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckImports.cmake)
  add_test(NAME ${target}_manifest
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${CMAKE_RC_COMPILER} -DPROGRAM=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckManifest.cmake)
  set_tests_properties(${target}_imports ${target}_manifest PROPERTIES LABELS host)
endfunction()
