# The -posix compilers: the -win32 ones lack std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${KL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static runtime: the programs and tests need no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
