# tavix_module(<name> [DEPS targets...] [TEST_DEPS targets...])
#
# Declares the static library tavix_<name> from every .cpp in the calling directory that is not a
# *_test.cpp, and, when tests exist, the test binary tavix_<name>_test from the *_test.cpp files.
# Includes are rooted at src/.
function(tavix_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  add_library(tavix_${name} STATIC ${lib_sources})
  target_include_directories(tavix_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(tavix_${name} PUBLIC ${ARG_DEPS})

  if(test_sources)
    add_executable(tavix_${name}_test ${test_sources})
    target_include_directories(tavix_${name}_test PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(tavix_${name}_test PRIVATE tavix_${name} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # ctest lists each binary's tests before running them: loading a sanitized binary of a few
    # hundred megabytes took 9 s on two busy cores, past the 5 s CMake allows by default, and
    # then every test of the binary fails unrun.
    gtest_discover_tests(tavix_${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()
