# One ctest test per test program: under Wine each start costs a process, so the
# cases of a program run together and GoogleTest prints their summary.
function(kl_add_gtest target)
  add_test(NAME ${target} COMMAND ${target} ${ARGN})
endfunction()
