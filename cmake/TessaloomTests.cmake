include(GoogleTest)

# tessaloom_add_test(NAME SOURCES ... LIBS ... [NETWORK [PORTLESS filter]] [FAKE_DNS] [DISPLAY])
# NETWORK tests bind the fixed ports 8886/8887: they never run in parallel and
# carry the label fixed_ports, which a run without a private network namespace
# leaves out while another program holds one of the ports. On the shared
# loopback they fail at once when a port is taken (tests/support/fixed_ports.cpp).
# PORTLESS is a gtest filter for the cases of such a program that
# bind no port; they run everywhere.
# FAKE_DNS tests get tests/support/fake_dns.h and a main that points their
# resolver at it.
# DISPLAY tests open windows; the others run anywhere, under qemu too. They
# take turns on the one virtual screen, where another test's window could
# cover theirs and spoil what they read back or the exposes they count.
function(tessaloom_add_test name)
  cmake_parse_arguments(T "NETWORK;FAKE_DNS;DISPLAY" "PORTLESS" "SOURCES;LIBS" ${ARGN})
  if(T_NETWORK)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fixed_ports.cpp)
  endif()
  if(T_FAKE_DNS)
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fake_dns_main.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} tessaloom_fake_dns GTest::gtest)
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(labels)
  set(locks)
  if(T_DISPLAY)
    list(APPEND labels display)
    list(APPEND locks x_screen)
  endif()
  set(filter)
  if(T_NETWORK AND T_PORTLESS)
    tessaloom_discover(${name} portless "${labels}" "${locks}" TEST_FILTER "${T_PORTLESS}")
    set(filter TEST_FILTER "-${T_PORTLESS}")
  endif()
  set(environment)
  if(T_NETWORK)
    list(APPEND labels fixed_ports)
    list(APPEND locks fixed_udp_ports)
    set(environment ENVIRONMENT TESSALOOM_FIXED_PORTS_NEEDED=1)
  endif()
  tessaloom_discover(${name} all "${labels}" "${locks}" ${filter} ${environment})
endfunction()

# The gtest cases of `name` as tests labelled `labels` that hold the resource
# locks `locks` (lists); `part` names this share of them. Further arguments:
# TEST_FILTER and more properties.
function(tessaloom_discover name part labels locks)
  cmake_parse_arguments(D "" "TEST_FILTER" "" ${ARGN})
  set(filter)
  if(D_TEST_FILTER)
    set(filter TEST_FILTER "${D_TEST_FILTER}")
  endif()
  set(tests ${name}_${part}_tests)
  gtest_discover_tests(${name} ${filter} DISCOVERY_TIMEOUT 60 TEST_LIST ${tests}
    PROPERTIES TIMEOUT 120 ${D_UNPARSED_ARGUMENTS})
  # gtest_discover_tests passes its properties on as one flat list, which
  # would split a list of labels or locks; this script, read after the cases
  # are known, sets them whole.
  set(properties)
  if(labels)
    string(APPEND properties " LABELS \"${labels}\"")
  endif()
  if(locks)
    string(APPEND properties " RESOURCE_LOCK \"${locks}\"")
  endif()
  if(properties)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${tests}_labels.cmake)
    file(WRITE ${script}
      "if(${tests})\n  set_tests_properties(\${${tests}} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
