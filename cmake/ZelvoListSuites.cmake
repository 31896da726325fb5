cmake_minimum_required(VERSION 3.25)
# Run after a test program links: writes each test suite that has enabled
# tests, with how many it has, one "suite count" line each, for the program's
# CTest include file to register; the suites named in `isolated` (comma
# separated) are written a line per case instead ("suite.case 1"). Called with
# -D exe=... -D out=... -D isolated=...
execute_process(COMMAND "${exe}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${exe} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" isolated "${isolated}")
set(text "")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    if(suite AND count GREATER 0)
      string(APPEND text "${suite} ${count}\n")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
    # gtest skips every test of a disabled suite.
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(case MATCHES "^DISABLED_" OR NOT suite)
      continue()
    elseif(suite IN_LIST isolated)
      string(APPEND text "${suite}.${case} 1\n")
    else()
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
if(suite AND count GREATER 0)
  string(APPEND text "${suite} ${count}\n")
endif()
# Rewritten only on change, so CTest sees the file's time move only then.
file(CONFIGURE OUTPUT "${out}" CONTENT "${text}" @ONLY)
