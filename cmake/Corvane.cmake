# Helpers shared by every library of the tree.

# Precompiled headers (off): the standard library set every target takes, the foundation's most
# included headers for targets that reach tavrel, GoogleTest and GoogleMock for the test programs.
# Measured on GCC 12 with -O2 -g, they cost more than they save: a unit's time goes to code
# generation, and loading the 80 MB (library) or 140 MB (test) header image adds 1.5 to 3 s of
# CPU per unit; with them GCC also warns inside libstdc++ (-Warray-bounds) where it does not without.
option(CORVANE_PCH "Precompile the heavy, stable headers of each library and test program" OFF)
set(CORVANE_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <map> <memory> <mutex> <string> <thread> <vector>)
set(CORVANE_PCH_FOUNDATION yRecord.h yString.h yTrace.h yXML.h)

# _corvane_reaches(<target> <lib> <out>): whether <target> links <lib>, directly or through others.
function(_corvane_reaches target lib out)
  set(_todo ${target})
  set(_seen "")
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t STREQUAL lib)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_type ${_t} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_libs ${_t} LINK_LIBRARIES)
      if(_libs)
        list(APPEND _todo ${_libs})
      endif()
    endif()
    get_target_property(_ilibs ${_t} INTERFACE_LINK_LIBRARIES)
    if(_ilibs)
      list(APPEND _todo ${_ilibs})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# corvane_pch(<target> [GTEST]): precompiled headers for the C++ sources of <target>; call it once
# the target links what it needs.
function(corvane_pch target)
  cmake_parse_arguments(ARG "GTEST" "" "" ${ARGN})
  if(NOT CORVANE_PCH)
    return()
  endif()
  set(_headers ${CORVANE_PCH_STD})
  if(ARG_GTEST)
    list(APPEND _headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  _corvane_reaches(${target} tavrel _found)
  if(_found)
    foreach(h ${CORVANE_PCH_FOUNDATION})
      list(APPEND _headers ${CMAKE_SOURCE_DIR}/tavrel/include/${h})
    endforeach()
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# Libraries and plug-in cores built as unity units of this many sources each (0: one unit per
# source). As with the test programs, the sources of one unit share one anonymous namespace and see
# each other's file-scope names and macros: helpers used by several go in the folder's internal
# header, others get names of their own. Measured cold with GCC 12 (-O2 -g), the libraries took 409
# CPU seconds one unit per source, 255 at 4, 218 at 8 and 218 at 16, whose few largest units then
# hold up a parallel build.
set(CORVANE_UNITY 8 CACHE STRING "Sources per unity unit of the libraries (0: none)")

# corvane_unity(<target> [SIZE]): unity units of SIZE sources (default CORVANE_UNITY; 0: none).
function(corvane_unity target)
  set(_size ${CORVANE_UNITY})
  if(ARGC GREATER 1)
    set(_size ${ARGV1})
  endif()
  if(_size)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_size})
    # GCC takes every source of a unity unit for a header and warns of classes with members in a
    # source's anonymous namespace, which are sound in a source compiled once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# corvane_header_check(<target> <include folder>...): every header of the folders compiles alone,
# with only what <target> gives its users (its public include folders, definitions and libraries):
# one unit a header, which includes it twice (its guard holds), built by the target "header_check"
# (not part of "all": scripts/test.sh builds it in the background while the tests run, with the
# benchmarks; never in a sanitizer build, which compiles the same code again). A header that leans on what its includer
# happened to include first breaks a build that groups its sources otherwise (CORVANE_UNITY=0), so
# the check makes it fail where the header is. A unit is all parsing (about a second of CPU, the
# same with -fsyntax-only): some 300 CPU seconds for the tree's 290 headers cold, none once
# ccache holds them, and a changed header recompiles only the units that include it.
option(CORVANE_HEADER_CHECK "Give every public header a unit of its own (the target header_check)" ON)
function(corvane_header_check target)
  if(CORVANE_SANITIZE OR NOT CORVANE_HEADER_CHECK)
    return()
  endif()
  set(_units "")
  foreach(_dir IN LISTS ARGN)
    file(GLOB _headers CONFIGURE_DEPENDS RELATIVE ${_dir} ${_dir}/*.h)
    list(SORT _headers)
    foreach(_h IN LISTS _headers)
      string(MAKE_C_IDENTIFIER "${_h}" _id)
      set(_unit "${CMAKE_CURRENT_BINARY_DIR}/${target}_headers/${_id}.cpp")
      file(CONFIGURE OUTPUT "${_unit}" CONTENT "#include \"${_h}\"\n#include \"${_h}\"\n" @ONLY)
      list(APPEND _units "${_unit}")
    endforeach()
  endforeach()
  if(NOT _units)
    return()
  endif()
  if(TARGET ${target}_headers)
    target_sources(${target}_headers PRIVATE ${_units})
    return()
  endif()
  add_library(${target}_headers OBJECT EXCLUDE_FROM_ALL ${_units})
  target_link_libraries(${target}_headers PRIVATE ${target})
  # "header_check" builds every library's check alone.
  if(NOT TARGET header_check)
    add_custom_target(header_check)
  endif()
  add_dependencies(header_check ${target}_headers)
endfunction()

# corvane_library(<target> <folder> [LIBS ...])
# A shared library made of <folder>/src/*.cpp, with public headers in <folder>/include.
function(corvane_library target folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB _srcs CONFIGURE_DEPENDS ${folder}/src/*.cpp ${folder}/src/*.c)
  add_library(${target} SHARED ${_srcs})
  target_include_directories(${target} PUBLIC ${folder}/include PRIVATE ${folder}/src)
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
  corvane_unity(${target})
  corvane_pch(${target})
  if(EXISTS ${folder}/include)
    corvane_header_check(${target} ${folder}/include)
  endif()
endfunction()

# Test programs keep line tables only (-g1): a fifth less compile time per test unit with GCC 12
# at -O2, and failures and sanitizer reports still name files and lines. Off for full debug info.
option(CORVANE_TEST_LINE_TABLES "Build the test programs with -g1" ON)
# The test programs' own units (not the libraries they test, which keep the build's level) at -Og
# in optimised builds: a quarter less compile time per test unit with GCC 12 than -O2, and the
# test code's asserts and loops gain nothing from more. Empty: the build's own level.
set(CORVANE_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of the test programs' own units in optimised builds")

# Test programs built as unity units of this many sources each (0: one unit per source). Most of a
# test unit's time goes to GoogleTest's and the libraries' headers: eight sources in one unit take
# a third of the CPU time of eight units, and sixteen take a seventh less than eight (the address
# sanitizer's test units, cold, GCC 12). The default of 128 makes every test program one unit (the
# largest has 97 sources): the four largest programs' units took 68 CPU seconds against 112 at
# sixteen (default build, cold). The sources of one program share one anonymous namespace and see
# each other's file-scope names: helpers used by several go in the folder's shared test header,
# others get names of their own; a sanitizer build, which takes only some of a program's sources,
# then groups no pair that the default build did not.
set(CORVANE_TEST_UNITY 128 CACHE STRING "Sources per unity unit of the test programs (0: none)")

# corvane_test_options(<target>): the debug info and optimisation of test programs' own units.
function(corvane_test_options target)
  if(CORVANE_TEST_LINE_TABLES)
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(CORVANE_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${CORVANE_TEST_OPTIMIZE}>)
  endif()
  corvane_unity(${target} "${CORVANE_TEST_UNITY}")
endfunction()

# Every test program this build runs; the sanitizer passes of scripts/test.sh build only this.
add_custom_target(test_programs)
# Every benchmark program. They are not part of "all": scripts/test.sh builds them in the
# background while the tests run, so that they stay built and cost the tests no time.
add_custom_target(benchmarks)

# _corvane_labelled_sources(<out> "<suite;...>" <source...>): the sources a sanitizer build of a
# test program needs: those defining a suite of the list, and those defining none (fixtures and
# helpers). Only labelled suites run there, so the rest is not compiled. A test source read here
# makes the build configure again when it changes.
function(_corvane_labelled_sources out suites)
  set(_keep "")
  foreach(_src IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_src})
    file(STRINGS ${_src} _lines REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\([ \t]*[A-Za-z_0-9]+")
    if(NOT _lines)
      list(APPEND _keep ${_src})
      continue()
    endif()
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z_0-9]+).*$" "\\3" _suite "${_line}")
      if(_suite IN_LIST suites)
        list(APPEND _keep ${_src})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${_keep} PARENT_SCOPE)
endfunction()

# The main of every test program: GoogleTest's, with a watchdog that names a case that does not end
# (cmake/test_main.cpp).
add_library(corvane_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(corvane_test_main PUBLIC GTest::gtest Threads::Threads)

# corvane_discover_tests(<target> LABELS label... [PROPERTIES name value...] [ALONE Suite.Test...]
#                        [SERIAL Suite.Test...] [LONG Suite.Test...]):
# the ctest tests of the GoogleTest program <target>, read from it when ctest runs and it (or the
# script that writes the list) is newer than their list: one test a suite, one a case for the cases named in ALONE, SERIAL (run alone) or
# LONG (900 s in place of 300), each with LABELS and PROPERTIES (whose values hold no list). The
# list of their names is <target>_TESTS for the include files added after this call
# (cmake/gtest_suites.cmake).
function(corvane_discover_tests target)
  cmake_parse_arguments(D "" "" "PROPERTIES;LABELS;ALONE;SERIAL;LONG" ${ARGN})
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(_list "${_base}_suites.cmake")
  string(CONCAT _content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${_list}\" OR NOT \"${_list}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${_list}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT \"${_list}\" IS_NEWER_THAN \"${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake\")\n"
    "    include(\"${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake\")\n"
    "    corvane_gtest_suites(EXECUTABLE \"$<TARGET_FILE:${target}>\" CTEST_FILE \"${_list}\"\n"
    "      TEST_LIST ${target}_TESTS DISCOVERY_TIMEOUT 60\n"
    "      PROPERTIES \"${D_PROPERTIES}\" LABELS \"${D_LABELS}\" ALONE \"${D_ALONE}\"\n"
    "      SERIAL \"${D_SERIAL}\" LONG \"${D_LONG}\")\n"
    "  endif()\n"
    "  include(\"${_list}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${_base}_include.cmake" CONTENT "${_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_base}_include.cmake")
endfunction()

# corvane_tests(<label> <folder> [MORE folder...] LIBS ... [ASAN suite...] [TSAN suite...]
#               [SERIAL Suite.Test...] [LONG Suite.Test...] [OWN_PROCESS Suite.Test...])
# One test program per library (<label>_tests) from <folder>/*.cpp (and the MORE folders', tests
# kept beside the code they test), each GoogleTest suite one ctest test labelled <label>
# (corvane_discover_tests). Suites named after ASAN also carry the label "asan" (parsers, file
# formats, memory-heavy code), those after TSAN the label "tsan" (threads, locks, queues); the
# sanitizer passes of scripts/test.sh run only the suites carrying their label. In a sanitizer
# build (unless CORVANE_SANITIZE_ALL is on) a program with no suite for that sanitizer is left out
# of the build and of ctest. Tests named after SERIAL (whole names) run alone: they encode or serve
# in real time, and a loaded machine would make them drop frames. SERIAL and LONG tests are ctest
# tests of their own, outside their suite's. Tests named after LONG (whole
# names) run many real processes one after another and get 900 s in place of the presets' 300 s.
# Tests named after OWN_PROCESS take process-wide state that cannot be given back (the start-up
# registry, once shut down, stays down) and run in a process of their own.
function(corvane_tests label folder)
  cmake_parse_arguments(ARG "" "" "MORE;LIBS;ASAN;TSAN;SERIAL;LONG;OWN_PROCESS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  set(_folders ${folder})
  foreach(_more IN LISTS ARG_MORE)
    list(APPEND _folders ${CMAKE_CURRENT_SOURCE_DIR}/${_more})
  endforeach()
  list(TRANSFORM _folders APPEND /*.cpp OUTPUT_VARIABLE _globs)
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  if(NOT _srcs)
    return()
  endif()
  set(_wanted TRUE)
  if(CORVANE_SANITIZE AND NOT CORVANE_SANITIZE_ALL)
    if(CORVANE_SANITIZE MATCHES "address" AND NOT ARG_ASAN)
      set(_wanted FALSE)
    endif()
    if(CORVANE_SANITIZE MATCHES "thread" AND NOT ARG_TSAN)
      set(_wanted FALSE)
    endif()
  endif()
  if(_wanted AND CORVANE_SANITIZE AND NOT CORVANE_SANITIZE_ALL)
    if(CORVANE_SANITIZE MATCHES "address")
      _corvane_labelled_sources(_srcs "${ARG_ASAN}" ${_srcs})
    else()
      _corvane_labelled_sources(_srcs "${ARG_TSAN}" ${_srcs})
    endif()
  endif()
  if(_wanted)
    add_executable(${label}_tests ${_srcs})
    add_dependencies(test_programs ${label}_tests)
  else()
    # Still a target, so that the folder's own settings for it apply; nothing builds or runs it.
    add_executable(${label}_tests EXCLUDE_FROM_ALL ${_srcs})
  endif()
  target_link_libraries(${label}_tests PRIVATE ${ARG_LIBS} GTest::gtest corvane_test_main GTest::gmock Threads::Threads)
  target_include_directories(${label}_tests PRIVATE ${_folders})
  corvane_test_options(${label}_tests)
  corvane_pch(${label}_tests GTEST)
  if(NOT _wanted)
    return()
  endif()
  corvane_discover_tests(${label}_tests LABELS ${label} ALONE ${ARG_OWN_PROCESS} SERIAL ${ARG_SERIAL}
    LONG ${ARG_LONG})
  if(ARG_ASAN OR ARG_TSAN)
    # Read by ctest after the discovered tests: adds the sanitizer labels by suite name ("Suite" or
    # "Suite.Test", "Prefix/Suite..." for parameterised suites).
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${label}_tests_labels.cmake")
    file(WRITE ${_script} "foreach(_t IN LISTS ${label}_tests_TESTS)\n  set(_l ${label})\n")
    foreach(san asan tsan)
      string(TOUPPER ${san} _SAN)
      if(ARG_${_SAN})
        list(JOIN ARG_${_SAN} "|" _alt)
        file(APPEND ${_script}
          "  if(_t MATCHES \"^([^/.]*/)?(${_alt})(\\\\.|$)\")\n    list(APPEND _l ${san})\n  endif()\n")
      endif()
    endforeach()
    file(APPEND ${_script} "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"\${_l}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  endif()
endfunction()

# corvane_xvfb(<fixture> <dir> [WxH] [LABELS label...]): an Xvfb on a free display for the tests that
# require the fixture <fixture> (FIXTURES_REQUIRED and RESOURCE_LOCK <fixture>), started and stopped
# by the tests <fixture>_start and <fixture>_stop (labelled x11 and LABELS); its display is written to
# <dir>/display (gui/tests/x11/xvfb.sh). One lock a display: XTest's pointer and keys, the focus and
# the screen read back belong to one display, so tests on different displays run side by side.
function(corvane_xvfb fixture dir)
  cmake_parse_arguments(X "" "" "LABELS" ${ARGN})
  set(_size ${X_UNPARSED_ARGUMENTS})
  add_test(NAME ${fixture}_start COMMAND ${CMAKE_SOURCE_DIR}/gui/tests/x11/xvfb.sh start ${dir} ${_size})
  add_test(NAME ${fixture}_stop COMMAND ${CMAKE_SOURCE_DIR}/gui/tests/x11/xvfb.sh stop ${dir})
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} LABELS "${X_LABELS};x11")
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "${X_LABELS};x11")
endfunction()

# corvane_asan_options(): links cmake/asan_options.cpp (the runtime's options) into every program
# of the tree; call it once every folder is added. The runtime reads them from the program only.
function(corvane_asan_options)
  add_library(corvane_asan_options OBJECT ${CMAKE_SOURCE_DIR}/cmake/asan_options.cpp)
  set(_dirs ${CMAKE_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        target_link_libraries(${_t} PRIVATE corvane_asan_options)
      endif()
    endforeach()
  endwhile()
endfunction()
