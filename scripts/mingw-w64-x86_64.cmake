# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# thread model, so that std::thread exists): cmake -DCMAKE_TOOLCHAIN_FILE=
# scripts/mingw-w64-x86_64.cmake. make windows uses it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
foreach(tool IN ITEMS AR NM OBJCOPY OBJDUMP RANLIB STRIP DLLTOOL)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} ${KELVO_MINGW_PREFIX}-${name} CACHE FILEPATH "" FORCE)
endforeach()
