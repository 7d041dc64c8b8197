# Cross build for 32-bit Windows with mingw-w64 (Debian's packages). The
# "-posix" compilers use the POSIX thread model, which std::thread and
# std::mutex need; the plain names default to the win32 model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NORVANE_TARGET_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVANE_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVANE_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVANE_TARGET_TRIPLE}-windres)
set(CMAKE_AR ${NORVANE_TARGET_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${NORVANE_TARGET_TRIPLE}-ranlib CACHE FILEPATH "Ranlib")

# The cross-built zlib, libpng and GoogleTest (scripts/build-win32-deps.sh).
if(NOT NORVANE_DEPS_PREFIX)
  if(DEFINED ENV{NORVANE_DEPS_PREFIX})
    set(NORVANE_DEPS_PREFIX "$ENV{NORVANE_DEPS_PREFIX}")
  else()
    set(NORVANE_DEPS_PREFIX "$ENV{HOME}/.cache/norvane/deps/${NORVANE_TARGET_TRIPLE}")
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVANE_DEPS_PREFIX NORVANE_BUILDING_DEPS)
get_property(norvane_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT norvane_in_try_compile AND NOT NORVANE_BUILDING_DEPS AND NOT EXISTS "${NORVANE_DEPS_PREFIX}/.stamp")
  message(FATAL_ERROR "The Windows libraries are missing in ${NORVANE_DEPS_PREFIX}; "
                      "run scripts/build-win32-deps.sh first.")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${NORVANE_TARGET_TRIPLE} ${NORVANE_DEPS_PREFIX})
# Programs (the build's own tools) come from the host; everything that is
# linked or included comes from the target's roots only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe that needs only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (cmake/wine-run.sh picks the Wine prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# Release at -O2, as the native builds: GCC 12 at -O3 reports false
# -Warray-bounds and -Wstringop-overflow findings, which -Werror turns into
# errors.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
