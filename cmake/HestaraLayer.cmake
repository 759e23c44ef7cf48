# One static library per layer folder: every .cpp below the folder, except the
# files given in EXCLUDE (program entries). A folder without sources yet gives
# an interface library, so later work only adds files.
function(hestara_layer_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# What every test program is compiled with. Its cost is GoogleTest's and
# GoogleMock's headers and templates, not its own speed: the headers are
# parsed once per program (precompiled), and the test code is optimised
# lightly (-O1, which is also what the sanitizers want) whatever the tree's
# configuration; the code under test keeps the tree's own.
function(hestara_test_program name)
  target_precompile_headers(${name} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  # g++ 12 loses the system-header mark of what a precompiled header brings,
  # and then reports its known false -Warray-bounds and -Wstringop-overflow
  # inside the standard library's string code (each file is clean compiled
  # without the precompiled header); off for the test programs there only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

# One test executable per folder of tests/, discovered by CTest. LABELS go to
# every test of the folder ("threaded" ones also run under ThreadSanitizer;
# "heavy" ones, the suites that run once, only in the unsanitized build).
# POSIX_ONLY: files (regular expressions) left out of the Windows build, the
# tests of what Windows does not have (--simulate's temporary directories).
function(hestara_test_folder name)
  cmake_parse_arguments(ARG "" "" "LINK;LABELS;POSIX_ONLY" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    foreach(ex IN LISTS ARG_POSIX_ONLY)
      list(FILTER srcs EXCLUDE REGEX "${ex}")
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main Threads::Threads)
  hestara_test_program(${name})
  if(NOT "heavy" IN_LIST ARG_LABELS)
    add_dependencies(sanitized_tests ${name})
    if("threaded" IN_LIST ARG_LABELS)
      add_dependencies(threaded_tests ${name})
    endif()
  endif()
  target_compile_definitions(${name} PRIVATE
    HESTARA_BIN_DIR="${HESTARA_BIN_DIR}"
    HESTARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    # As a property of the folder: handed to gtest_discover_tests, a list of
    # labels would lose its separators ("e2e;threaded" became "e2e threaded").
    set_property(DIRECTORY PROPERTY LABELS "${ARG_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One test per executable, run under the emulator (Wine) by CTest: the
    # build never runs a test program, and one start covers all its cases.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ${props})
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()
