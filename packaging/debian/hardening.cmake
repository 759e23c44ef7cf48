# The distribution's hardening flags, as a Debian package's build takes them
# from dpkg-buildflags (with hardening=+all: _FORTIFY_SOURCE, the stack
# protector, format checks as errors, PIE, relro and now). The optimisation
# and debug levels stay those of the build type (Release: -O3, no -g).
# ./run's plain tree includes this file after project():
#   -DCMAKE_PROJECT_hestara_bridge_INCLUDE=packaging/debian/hardening.cmake
find_program(HESTARA_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT HESTARA_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags is missing (./run setup installs dpkg-dev)")
endif()
function(hestara_buildflag name out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                          "DEB_${name}_MAINT_STRIP=-g -O2" ${HESTARA_DPKG_BUILDFLAGS} --get ${name}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  string(REGEX REPLACE "(^| )-(g|O2)( |$)" " " flags "${flags}")
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
hestara_buildflag(CPPFLAGS hestara_cppflags)
hestara_buildflag(CXXFLAGS hestara_cxxflags)
hestara_buildflag(LDFLAGS hestara_ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${hestara_cppflags} ${hestara_cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${hestara_ldflags}")
endforeach()
message(STATUS "Hardening flags (dpkg-buildflags): ${hestara_cppflags} ${hestara_cxxflags} | ${hestara_ldflags}")
# g++ 12 with _FORTIFY_SOURCE at -O3 reports object-size overflows inside the
# standard library's string copies (char_traits' memcpy and memmove with a
# bound it cannot prove) that cannot happen: known false -Wstringop-overflow,
# -Wstringop-overread and -Warray-bounds of that compiler, mended in g++ 13. Off only there; the
# fortified checks themselves still run, and the sanitizer builds (without
# these flags) still check every bound.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  string(APPEND CMAKE_CXX_FLAGS " -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds")
endif()
