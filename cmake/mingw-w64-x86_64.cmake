# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64), in its POSIX
# threads flavour, which the test framework needs (linked statically, so no DLL comes along).
# The tests run under Wine (Debian: wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# Wine maps its shared user data at one fixed address before the program starts. With the
# address space randomized, another mapping sometimes lands there first, and Wine then fails
# with "failed to map the shared user data" and status 1 before the program has run at all
# (about one start in ten thousand, more on a busy machine). Every start of Wine for the tests
# therefore runs with randomization off for that process and its children, which gives Wine the
# same layout each time. The tool's own safety never depends on the layout.
find_program(WINE_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
if(WINE_SETARCH)
  execute_process(COMMAND ${WINE_SETARCH} -R true RESULT_VARIABLE wine_setarch_status
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(WINE_SETARCH AND wine_setarch_status EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_SETARCH} -R ${WINE_LOADER})
else()
  # The executable builds all the same; its tests may then fail, rarely, for Wine alone.
  message(WARNING "setarch -R cannot turn off address randomization here (it needs util-linux's "
                  "setarch and a kernel or sandbox that allows personality(2)): Wine may now and "
                  "then fail to start a test")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_LOADER})
endif()
