# vemra_test_time_factor(<target>)
#
# Compiles <target> (a program or library that holds tests/support/TestDeadline.cpp) with
# VEMRA_TEST_TIME_FACTOR, the build's factor over Release's time budget of a test
# (tests/support/TestDeadline.h): 5 under the thread sanitizer, 4 under the address sanitizer
# (VEMRA_SANITIZE, or the fuzz build, VEMRA_BUILD_FUZZ, which instruments everything with
# it), 2 in an unoptimised build, 1 otherwise. The one place the factor is decided, for the
# tests, the benchmarks' support and the fuzz targets alike.
include_guard(GLOBAL)

function(vemra_test_time_factor target)
  if(VEMRA_SANITIZE MATCHES "thread")
    set(factor 5)
  elseif(VEMRA_SANITIZE OR VEMRA_BUILD_FUZZ)
    set(factor 4)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT CMAKE_BUILD_TYPE)
    set(factor 2)
  else()
    set(factor 1)
  endif()
  target_compile_definitions(${target} PRIVATE VEMRA_TEST_TIME_FACTOR=${factor})
endfunction()
