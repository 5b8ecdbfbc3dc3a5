# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread model, which has
# std::thread). Tests run under Wine through scripts/wine_run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the cross dependency folder and the toolchain's own root: never /usr/include.
# A normal path: packages below it (Qt) are found only when their prefix lies below it as text.
get_filename_component(quillo_default_deps "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps"
  ABSOLUTE)
set(QUILLO_WINDOWS_DEPS "${quillo_default_deps}" CACHE PATH
    "RE2, nlohmann-json, GoogleTest and Qt built for mingw")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUILLO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables link the compiler's runtime as DLLs, which the build puts beside them: the
# program's process then holds one C++ runtime, shared with Qt's DLLs.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run.sh")
