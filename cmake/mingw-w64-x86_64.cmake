# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads, for
# std::thread). Libraries come from the prefix tools/windows-deps.sh fills; pass
# it as -DBLIMMERTON_WINDOWS_DEPS=<dir>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_AR ${_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triplet}-ranlib CACHE FILEPATH "")

set(BLIMMERTON_WINDOWS_DEPS "" CACHE PATH "Prefix with curl, liblzma, libbz2, GoogleTest and nlohmann-json built for Windows")
# try_compile projects see the cache only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BLIMMERTON_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${BLIMMERTON_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: Wine (and a player's machine) would otherwise miss
# libwinpthread-1.dll, libstdc++-6.dll and libgcc_s_seh-1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
