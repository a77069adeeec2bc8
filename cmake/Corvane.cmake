# Helpers shared by every library of the tree.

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
endfunction()

# corvane_tests(<label> <folder> LIBS ...)
# One test program per library (<label>_tests) from <folder>/*.cpp, each GoogleTest suite a set of
# ctest tests labelled <label>.
function(corvane_tests label folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  file(GLOB _srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${label}_tests ${_srcs})
  target_link_libraries(${label}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${label}_tests PRIVATE ${folder})
  gtest_discover_tests(${label}_tests
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
endfunction()
