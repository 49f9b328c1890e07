# Cross-builds the Windows host program with mingw-w64 into <build>/win32 as part of the main build, and
# registers its tests, which run under wine in a virtual display.
find_program(QUORVIK_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVIK_WINE wine)
find_program(QUORVIK_XVFB_RUN xvfb-run)
if(NOT QUORVIK_MINGW_CXX OR NOT QUORVIK_WINE OR NOT QUORVIK_XVFB_RUN)
  message(WARNING "Windows host not built: mingw-w64, wine or xvfb-run missing (scripts/install-deps installs them)")
  return()
endif()

include(ExternalProject)
set(quorvik_win32_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake
  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(QUORVIK_CCACHE)
  list(APPEND quorvik_win32_args -DCMAKE_CXX_COMPILER_LAUNCHER=${QUORVIK_CCACHE})
endif()
ExternalProject_Add(quorvik_win32
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/win32
  CMAKE_ARGS ${quorvik_win32_args}
  # A handful of files: two jobs keep it from crowding the main build.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/win32/host_win32_tests.exe ${CMAKE_BINARY_DIR}/win32/quorvik.exe)

add_test(NAME host.test_win32
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/run_under_wine.sh ${CMAKE_BINARY_DIR}/win32/host_win32_tests.exe)
# A fresh wine prefix is made for every run; that takes tens of seconds on a busy machine.
set_tests_properties(host.test_win32 PROPERTIES TIMEOUT 900)
