# Cross-building the programs for 64-bit Windows with mingw-w64 (Debian's
# packages), the -posix thread model so std::thread and std::mutex work:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs link the C and C++ runtimes statically, so each .exe runs on
# its own. Tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, see
# tests/win32/wine_run.sh, inside tests/win32/wine_session.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HESTARA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HESTARA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HESTARA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HESTARA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HESTARA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/win32/wine_run.sh)
