# What the Windows build needs beyond the toolchain (included by the top
# CMakeLists.txt when building for Windows):
# - CLI11 (header-only) through a folder that holds only its headers: the
#   host's include folder itself must not reach mingw, whose own headers it
#   would hide;
# - GoogleTest and GoogleMock built from the distribution's sources.
# The C runtime's localtime_r and gmtime_r, which the tests' fakes use.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
set(HESTARA_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11's header folder (the one holding CLI.hpp)")
set(cli11_root ${CMAKE_BINARY_DIR}/third_party/cli11)
if(NOT EXISTS ${cli11_root}/CLI/CLI.hpp)
  file(MAKE_DIRECTORY ${cli11_root})
  file(COPY ${HESTARA_CLI11_HEADERS}/ DESTINATION ${cli11_root}/CLI)
endif()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cli11_root})

set(HESTARA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (the googletest package)")
set(HESTARA_WINDOWS_GOOGLETEST OFF)
if(EXISTS ${HESTARA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${HESTARA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  set(HESTARA_WINDOWS_GOOGLETEST ON)
else()
  message(WARNING "No GoogleTest sources in ${HESTARA_GOOGLETEST_SOURCE}: the Windows build has no tests")
endif()

# The programs' resources (icons, menus, dialogs, type library) are compiled
# with windres, type libraries with the IDL compiler (widl, of the
# mingw-w64-tools package).
enable_language(RC)
find_program(HESTARA_WIDL NAMES ${HESTARA_MINGW_PREFIX}-widl widl)
if(NOT HESTARA_WIDL)
  message(FATAL_ERROR "No IDL compiler (${HESTARA_MINGW_PREFIX}-widl): ./run setup installs mingw-w64-tools")
endif()
