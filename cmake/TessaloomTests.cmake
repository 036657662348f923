find_package(GTest REQUIRED)
include(GoogleTest)

# tessaloom_add_test(NAME SOURCES ... LIBS ... [NETWORK] [FAKE_DNS] [DISPLAY])
# NETWORK tests use the fixed ports 8886/8887, so they never run in parallel.
# FAKE_DNS tests get tests/support/fake_dns.h and a main that points their
# resolver at it.
# DISPLAY tests open windows; the others run anywhere, under qemu too.
function(tessaloom_add_test name)
  cmake_parse_arguments(T "NETWORK;FAKE_DNS;DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  if(T_FAKE_DNS)
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fake_dns_main.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} tessaloom_fake_dns GTest::gtest)
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(properties TIMEOUT 120)
  if(T_NETWORK)
    list(APPEND properties RESOURCE_LOCK fixed_udp_ports)
  endif()
  if(T_DISPLAY)
    list(APPEND properties LABELS display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
