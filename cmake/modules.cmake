# A subsystem folder holds name.hpp/name.cpp pairs and name_test.cpp beside them.
# tep_module_sources collects the library sources of a folder (tests left out);
# tep_module_tests builds the folder's tests into one binary and registers it with CTest.
function(tep_module_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

function(tep_module_tests name dir)
  if(NOT VEXA_BUILD_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
