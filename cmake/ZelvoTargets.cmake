# Warnings for our own code only; third-party headers come in as SYSTEM.
function(zelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# zelvo_add_library(name [STATIC|SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE_DIRS ...])
function(zelvo_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  zelvo_warnings(${name})
  if(A_INCLUDE_DIRS)
    target_include_directories(${name} PUBLIC ${A_INCLUDE_DIRS})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS})
  endif()
  if(A_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LIBS})
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zelvo_precompile_headers [[${name}]])")
endfunction()

option(ZELVO_UNITY_TESTS "Compile each test program's files in batches" ON)

# In a ThreadSanitizer build, a program's OpenCV loops run on the calling
# thread (see the file for why).
function(zelvo_opencv_serial_under_tsan name)
  if(ZELVO_SANITIZE STREQUAL "thread")
    set(serial "${PROJECT_SOURCE_DIR}/cmake/tsan_opencv_serial.cpp")
    set_source_files_properties("${serial}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_sources(${name} PRIVATE "${serial}")
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# zelvo_add_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...]
#                [ISOLATED suite ...] [OWN_DISPLAY])
# One GoogleTest executable per library; each test suite becomes a CTest test,
# except the ISOLATED suites, whose cases each need a process of their own
# (they check what a process does once). OWN_DISPLAY runs each suite on an X
# server of its own (scripts/own-display): widget tests that open popups or
# need the input focus must not share a display with other test programs.
function(zelvo_add_test name)
  if(NOT ZELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;ISOLATED" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  zelvo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Most of a test file's compile time is code generation for what every file
  # shares (gtest's assertions, the standard library, the libraries' inline
  # code): test files compile in batches, and with line tables only, which
  # backtraces and sanitizer reports need, outside Debug builds. A file whose
  # file-local names clash with another's is set SKIP_UNITY_BUILD_INCLUSION;
  # a program whose files share many such names sets UNITY_BUILD OFF. The
  # batches are formed once the calling folder has done both.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${ZELVO_UNITY_TESTS})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL zelvo_batch_test_sources [[${name}]])")
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-g1>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Sanitized code runs a few times slower.
  if(ZELVO_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  zelvo_opencv_serial_under_tsan(${name})
  # One CTest test per test suite, not per test case: most of a short test's
  # cost is starting its program (several hundred shared libraries for the
  # application's programs), so a suite's cases share one start. The hang
  # bound grows with the suite.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt")
  string(REPLACE ";" "," isolated "${A_ISOLATED}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D exe=$<TARGET_FILE:${name}> -D out=${list_file}
      -D isolated=${isolated} -P ${ZELVO_LIST_SUITES_SCRIPT}
    BYPRODUCTS ${list_file} VERBATIM)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ZELVO_LIST_SUITES_SCRIPT})
  set(content "set(exe [==[$<TARGET_FILE:${name}>]==])\n")
  string(APPEND content "set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n")
  string(APPEND content "set(labels [==[${name};${A_LABELS}]==])\n")
  string(APPEND content "set(env [==[${A_ENVIRONMENT}]==])\n")
  string(APPEND content "set(timeout ${A_TIMEOUT})\n")
  string(APPEND content "set(list_file [==[${list_file}]==])\n")
  string(APPEND content "set(program [==[${name}]==])\n")
  if(A_OWN_DISPLAY)
    string(APPEND content "set(launcher [==[${PROJECT_SOURCE_DIR}/scripts/own-display]==])\n")
  else()
    string(APPEND content "set(launcher)\n")
  endif()
  string(APPEND content "include([==[${ZELVO_ADD_SUITES_SCRIPT}]==])\n")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_ctest.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    "${CMAKE_CURRENT_BINARY_DIR}/${name}_ctest.cmake")
endfunction()
set(ZELVO_LIST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelvoListSuites.cmake")
set(ZELVO_ADD_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelvoAddSuites.cmake")


# CMake's own batches include each file by absolute path, so a checkout in
# another folder misses ccache for every one of them. Ours include each file by
# its path in the source tree, found through the source root, which ccache sees
# relative to the checkout: fresh clones share the cache, and compiler messages
# and assertion failures still name the test file itself.
function(zelvo_batch_test_sources name)
  get_target_property(unity ${name} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  get_target_property(sources ${name} SOURCES)
  set(kept "")
  set(batched "")
  foreach(src IN LISTS sources)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    get_source_file_property(skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT src MATCHES "\\.(cpp|cc|cxx)$" OR rel MATCHES "^\\.\\./")
      list(APPEND kept "${src}")
    else()
      list(APPEND batched "${rel}")
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # Batches of at most 8 files, of even size so parallel jobs end together.
  math(EXPR nbatches "(${count} + 7) / 8")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches")
  foreach(b RANGE 1 ${nbatches})
    math(EXPR first "(${b} - 1) * ${count} / ${nbatches}")
    math(EXPR end "${b} * ${count} / ${nbatches}")
    set(content "// Generated: test files compiled as one unit.\n")
    math(EXPR last "${end} - 1")
    foreach(i RANGE ${first} ${last})
      list(GET batched ${i} rel)
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    set(file "${dir}/batch${b}.cpp")
    # Rewritten only when its list changes, so nothing recompiles needlessly.
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
    set_source_files_properties("${file}" PROPERTIES INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}")
    list(APPEND kept "${file}")
  endforeach()
  set_property(TARGET ${name} PROPERTY SOURCES ${kept})
endfunction()

find_package(Threads REQUIRED)

# A library of many files parses the system headers they share (the standard
# library, Qt, OpenCV, Eigen, gtest) once into a precompiled header, given by
# what the target uses. Off by default: with GCC a file spends more system time
# loading the 150 to 200 MB header than it saves parsing. Compiling each
# library's files both ways on two cores, the five libraries large enough to
# use one took 761 CPU-s with it against 646 s without, before the five
# headers' own 75 s; only qelmedia and duza_opencl came out about even.
# Test programs, compiled in batches, parse their headers once a batch anyway.
# Only system headers go in, by name, so the generated header is the same in
# every checkout and ccache, which needs the sloppiness below to cache
# precompiled-header compiles, still shares objects between fresh clones.
option(ZELVO_PCH "Precompile the headers each larger target's files share" OFF)
set(zelvo_pch_std <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable>
  <cstddef> <cstdint> <cstring> <deque> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <thread> <tuple> <unordered_map> <unordered_set> <utility>
  <vector>)
# Pairs: a pattern of the libraries a target sees, and the headers (comma
# separated) that seeing one adds.
set(zelvo_pch_families
  "^GTest::" "<gtest/gtest.h>"
  "^Qt5::" "<QObject>,<QString>,<QVariant>,<QVector>,<QHash>,<QMap>"
  "^Qt5::(Gui|Widgets|OpenGL|Quick|QuickWidgets|Multimedia)$" "<QImage>"
  "^Qt5::(Widgets|QuickWidgets)$" "<QWidget>"
  "^opencv_" "<opencv2/core.hpp>"
  "^Eigen3::Eigen$" "<Eigen/Core>,<Eigen/Geometry>")

# The libraries whose headers a target's files see: what it links and what
# each of those passes on to its users (not what one links privately).
function(zelvo_visible_libs target out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND todo ${next})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zelvo_precompile_headers name)
  if(NOT ZELVO_PCH OR ZELVO_FUZZ)
    return()
  endif()
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources units)
  get_target_property(automoc ${name} AUTOMOC)
  if(automoc)
    math(EXPR units "${units} + 1")
  endif()
  if(units LESS 16)
    return()
  endif()
  set(headers ${zelvo_pch_std})
  # Qt's headers define slots, signals and emit as macros, which code that
  # uses those words as names cannot see (ZELVO_PCH_QT OFF on its target).
  get_target_property(qt_pch ${name} ZELVO_PCH_QT)
  if(qt_pch STREQUAL "qt_pch-NOTFOUND")
    set(qt_pch ON)
  endif()
  zelvo_visible_libs(${name} libs)
  set(families ${zelvo_pch_families})
  while(families)
    list(POP_FRONT families pattern adds)
    if(pattern MATCHES "Qt5" AND NOT qt_pch)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      if(lib MATCHES "${pattern}")
        string(REPLACE "," ";" adds "${adds}")
        list(APPEND headers ${adds})
        break()
      endif()
    endforeach()
  endwhile()
  # C files of a mixed target compile without it.
  list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${name} PRIVATE ${headers})
  if(CCACHE_PROGRAM)
    set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  endif()
endfunction()

# libFuzzer targets: clang only, never part of the normal build or CI. The
# calling folder's own code is instrumented too so the fuzzer sees coverage.
option(ZELVO_FUZZ "Build the libFuzzer targets (clang)" OFF)
function(zelvo_fuzz_instrument)
  if(NOT ZELVO_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZELVO_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endfunction()

# zelvo_add_fuzzer(name SOURCE file LIBS ...): the fuzz target and its seed
# corpus, <name>_seeds in the calling folder's build folder, made by the fixture
# generators (zelvo-fuzz-seeds). With ZELVO_FUZZ the target is a libFuzzer
# program; in a build with tests it is the same entry point under a main that
# runs it once over its corpus, as the test <name>.seeds (label: its name and
# fuzz_replays), so every seed stays an input the code takes cleanly.
function(zelvo_add_fuzzer name)
  if(NOT ZELVO_FUZZ AND NOT ZELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  set(seeds "${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds")
  # The tool is itself sanitized in a sanitizer build; what it leaks or races
  # (the fixture generators, not the code under test) is no finding.
  add_custom_command(OUTPUT "${seeds}.stamp"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0
      $<TARGET_FILE:zelvo-fuzz-seeds> ${name} "${seeds}"
    COMMAND ${CMAKE_COMMAND} -E touch "${seeds}.stamp"
    DEPENDS zelvo-fuzz-seeds
    COMMENT "Seed corpus of ${name}" VERBATIM)
  add_custom_target(${name}_seeds DEPENDS "${seeds}.stamp")
  add_executable(${name} ${A_SOURCE})
  zelvo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  # The header-only helpers of testsupport/ (fuzz_scratch.h).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(${name} ${name}_seeds)
  if(ZELVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${name} PRIVATE zelvo_fuzz_replay)
  zelvo_opencv_serial_under_tsan(${name})
  set(timeout 300)
  if(ZELVO_SANITIZE)
    set(timeout 900)
  endif()
  add_test(NAME ${name}.seeds COMMAND ${name} "${seeds}")
  set_tests_properties(${name}.seeds PROPERTIES LABELS "${name};fuzz_replays" TIMEOUT ${timeout})
  if(NOT TARGET fuzz_replays)
    add_custom_target(fuzz_replays)
  endif()
  add_dependencies(fuzz_replays ${name})
endfunction()
