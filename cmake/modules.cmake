# A subsystem folder holds name.hpp/name.cpp pairs and name_test.cpp beside them.
# tep_module_sources collects the library sources of a folder (tests left out);
# tep_module_tests builds the folder's tests into one binary and registers it with CTest.
function(tep_module_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# Tests that start the real agent engine (a server of several busy threads that needs
# seconds of processor time to come up) or a web engine (the application's window), by gtest
# filter patterns of their suites. Run side by side with a whole suite on every core, several
# of them at once starved each other past their readiness windows; each therefore counts as
# TEP_HEAVY_TEST_PROCESSORS processors, so `ctest -jN` runs at most N / that many of them
# together, beside quick tests. A high COST starts them first on a machine that has no
# timings yet, so the longest of them do not trail behind the quick ones. Every test binary
# is discovered twice, once for these and once for the rest, so the properties sit on each
# discovered test (`ctest --show-only=json-v1` shows them). A new test that starts the
# engine or the application belongs in this list, and so does one that starts a loopback sshd
# (its sign-ins wait on real ssh round trips), and the real Codex adapter test (npm, node and
# the native Codex program at once).
set(TEP_HEAVY_TESTS
    "RealEngineTest.*:RealEngineRelay.*:MigrationRoads.*:MigrationCrashTable.*:RealRelocation.*:\
FakeRelocation.*:EngineSchema.*:EngineSessions.*:LibraryExport.*:HistoryExport.*:EngineTest.*:\
EngineAcceptance.*:WindowTest.*:RealAgentBrowser.*:SnapshotCrash.*:LoopbackSsh*:MirrorRealEngine.*:\
RealEngineGateway.*:RealEngineGatewayStart.*:EngineCrash.*:EngineRoutes.*:RealEngineV1.*:RealEngineCloud.*:\
AgentAccountsTest.Real*")
set(TEP_HEAVY_TEST_PROCESSORS 2)

# Registers the tests of `target` with CTest: the heavy tests with their share of the
# processors, the others as they are. ARGN: further properties for every test.
function(tep_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${TEP_HEAVY_TESTS}"
                       PROPERTIES ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${TEP_HEAVY_TESTS}"
                       PROPERTIES ${ARGN} PROCESSORS ${TEP_HEAVY_TEST_PROCESSORS} COST 1000)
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
  tep_discover_tests(${name} LABELS unit)
endfunction()
