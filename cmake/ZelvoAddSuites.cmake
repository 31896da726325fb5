# Read by CTest: registers a test program's suites from the list its build
# wrote (see ZelvoListSuites.cmake). A program not built yet shows as a
# failing test rather than as no tests.
if(NOT EXISTS "${list_file}")
  add_test("${program}_NOT_BUILT" "${program}_NOT_BUILT")
  return()
endif()
file(STRINGS "${list_file}" suites)
foreach(line IN LISTS suites)
  string(REPLACE " " ";" parts "${line}")
  list(GET parts 0 suite)
  list(GET parts 1 count)
  math(EXPR suite_timeout "${timeout} * ${count}")
  # A whole suite, or one case of an isolated suite.
  if(suite MATCHES "\\.")
    set(test "${suite}")
  else()
    set(test "${suite}.*")
  endif()
  add_test("${test}" ${launcher} "${exe}" "--gtest_filter=${test}")
  set_tests_properties("${test}" PROPERTIES
    TIMEOUT ${suite_timeout} LABELS "${labels}" WORKING_DIRECTORY "${workdir}")
  if(env)
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${env}")
  endif()
endforeach()
