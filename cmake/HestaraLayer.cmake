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
  # GoogleTest and GoogleMock parsed once per program, not once per file.
  target_precompile_headers(${name} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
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
