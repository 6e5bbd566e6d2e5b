# Runs check_layers.cmake on the fixture tree and expects exactly its seven faults (and a failure).
cmake_minimum_required(VERSION 3.16)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/fixture -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
set(expected
  "core/up.cpp includes \"objects/object.h\""
  "platform/up.h includes \"core/clean.h\""
  "objects/commented.cpp includes \"video/y.h\""
  "video/gst/bad.h includes \"gateway/x.h\""
  "video/root.cpp includes \"startup.h\""
  "gateway/bad.cpp includes \"eslink/e.h\""
  "eslink/mixed.cpp includes \"gateway/g.h\"")
foreach(line IN LISTS expected)
  string(FIND "${out}" "selvano layering: ${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "not reported: ${line}\n${out}")
  endif()
endforeach()
string(REGEX MATCHALL "selvano layering: [^\n]* includes " reported "${out}")
list(LENGTH reported count)
if(NOT count EQUAL 7)
  message(FATAL_ERROR "expected 7 faults, got ${count}:\n${out}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with faults")
endif()
