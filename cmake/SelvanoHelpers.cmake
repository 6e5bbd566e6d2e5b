# Shared build helpers.

# Warnings for our own targets.
function(selvano_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()

# selvano_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT s] [LOCK resource])
# One GoogleTest executable; each test case becomes a ctest entry. Cases of tests that name the same
# LOCK never run at the same time (e.g. windows that need the X server's keyboard focus).
function(selvano_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_lock "")
  if(T_LOCK)
    set(_lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # SERIAL: nothing else runs meanwhile (a test of whole programs that must keep the keyboard focus
  # and measure how fast they end).
  if(T_SERIAL)
    list(APPEND _lock RUN_SERIAL TRUE)
  endif()
  # Test discovery hands the properties on as loose words, so a list value would shift every
  # property after it (a second label once cost a test its timeout, lock and serial run).
  list(LENGTH T_LABELS _label_count)
  if(_label_count GREATER 1)
    message(FATAL_ERROR "${T_NAME}: one label per test (${T_LABELS})")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  selvano_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    # The lock comes before ENVIRONMENT, whose list reaches the discovery script as loose words.
    PROPERTIES LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT} ${_lock} ENVIRONMENT "${T_ENV}")
endfunction()

find_package(Threads REQUIRED)
include(GoogleTest)
