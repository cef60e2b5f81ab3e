# Cross-build for 64-bit Windows with Debian's mingw-w64 (x86_64-w64-mingw32).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OXIV_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model gives std::thread and std::mutex; fall back to the default one.
find_program(OXIV_MINGW_CXX NAMES ${OXIV_MINGW_TRIPLE}-g++-posix ${OXIV_MINGW_TRIPLE}-g++ REQUIRED)
find_program(OXIV_MINGW_CC NAMES ${OXIV_MINGW_TRIPLE}-gcc-posix ${OXIV_MINGW_TRIPLE}-gcc)
find_program(OXIV_MINGW_RC NAMES ${OXIV_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_CXX_COMPILER ${OXIV_MINGW_CXX})
if(OXIV_MINGW_CC)
    set(CMAKE_C_COMPILER ${OXIV_MINGW_CC})
endif()
set(CMAKE_RC_COMPILER ${OXIV_MINGW_RC})

# OXIV_QT_MINGW_PREFIX: a Qt built for mingw-w64 (scripts/build-qt-mingw.sh).
set(CMAKE_FIND_ROOT_PATH /usr/${OXIV_MINGW_TRIPLE} ${OXIV_QT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler's runtime (libgcc, libstdc++, winpthread) statically, so the
# executables need no DLL beyond those of Windows itself. Not with Qt: its DLLs
# bring the runtime DLLs along, and one copy of the runtime in the process is enough.
if(NOT OXIV_QT_MINGW_PREFIX)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
