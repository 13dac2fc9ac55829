# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): the tool as one
# statically linked wrnidx.exe, and its tests under Wine. Included by CMakeLists.txt in place
# of the native tests, packaging and benchmark.

# Nothing but the .exe itself needs to be on the Windows machine.
set(WRNIDX_STATIC_LINK -static)
target_link_options(wrnidx PRIVATE ${WRNIDX_STATIC_LINK})

# Benchmark: the Win32 floor the .exe is measured against under Wine (`make bench-windows`),
# and the .exe with its read-ahead workers off.
add_executable(wrnidx_floor EXCLUDE_FROM_ALL bench/win32_index_floor.cc)
target_compile_options(wrnidx_floor PRIVATE ${WRNIDX_WARNINGS})
target_link_options(wrnidx_floor PRIVATE ${WRNIDX_STATIC_LINK})
add_executable(wrnidx_one_thread EXCLUDE_FROM_ALL bench/one_thread_main.cc)
target_link_libraries(wrnidx_one_thread PRIVATE wrnidx_core)
target_compile_options(wrnidx_one_thread PRIVATE ${WRNIDX_WARNINGS})
target_link_options(wrnidx_one_thread PRIVATE ${WRNIDX_STATIC_LINK})

enable_testing()
find_program(WRNIDX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WRNIDX_WINE64 NAMES wine64)
# The zip a Windows user unpacks, made from this build's .exe and read as that user would;
# with Wine, the commands its README.txt gives run in Wine's cmd (skipped without).
add_test(NAME windows_zip_holds_every_file
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows_zip_test.sh ${CMAKE_CURRENT_SOURCE_DIR}
    $<TARGET_FILE:wrnidx> ${CMAKE_STRIP} ${CMAKE_OBJDUMP}
    "$<$<BOOL:${WRNIDX_WINE64}>:${WRNIDX_WINE64}>")
set_tests_properties(windows_zip_holds_every_file PROPERTIES SKIP_RETURN_CODE 77)
if(NOT WRNIDX_WINE64)
  message(STATUS "wine64 not found (Debian: wine64): the Windows build has no tests")
  return()
endif()
get_filename_component(WRNIDX_WINE_DIR ${WRNIDX_WINE64} DIRECTORY)
find_program(WRNIDX_WINESERVER NAMES wineserver PATHS ${WRNIDX_WINE_DIR} NO_DEFAULT_PATH)
find_program(WRNIDX_WINESERVER NAMES wineserver)

# One Wine prefix for every test, made once; without Mono and Gecko, which no test needs.
# Wine spells a Windows name on the host in the character set of the locale it runs in: in the
# C locale of a minimal system, a name like "€.art" has no host spelling and cannot be made at
# all. The tests run Wine in C.UTF-8 (in every Debian system), whatever the caller's locale.
set(WRNIDX_WINEPREFIX ${CMAKE_CURRENT_BINARY_DIR}/wineprefix)
set(WRNIDX_WINE_ENVIRONMENT WINEPREFIX=${WRNIDX_WINEPREFIX} WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" LC_ALL=C.UTF-8)
add_custom_command(OUTPUT ${WRNIDX_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env ${WRNIDX_WINE_ENVIRONMENT} ${WRNIDX_WINE64} wineboot --init
  COMMAND ${CMAKE_COMMAND} -E env ${WRNIDX_WINE_ENVIRONMENT} ${WRNIDX_WINESERVER} --wait
  COMMENT "Making the Wine prefix for the tests")
add_custom_target(wrnidx_wineprefix ALL DEPENDS ${WRNIDX_WINEPREFIX}/system.reg)
set_tests_properties(windows_zip_holds_every_file PROPERTIES
  ENVIRONMENT "${WRNIDX_WINE_ENVIRONMENT}")
# Test executables of this build run under wine64, ctest's discovery of their cases too.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${WRNIDX_WINE_ENVIRONMENT}
  ${WRNIDX_WINE64})

# GoogleTest built for Windows from Debian's sources (googletest package).
set(WRNIDX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${WRNIDX_GTEST_SOURCE}/CMakeLists.txt)
  message(STATUS "No GoogleTest sources in ${WRNIDX_GTEST_SOURCE} (Debian: googletest): the "
    "Windows build's unit and end-to-end tests are not built")
  # So that ctest run here fails rather than passes with the tests missing.
  add_test(NAME googletest_sources_are_installed COMMAND sh -c "echo 'no GoogleTest sources \
in ${WRNIDX_GTEST_SOURCE} (Debian: apt-get install googletest)'; exit 1")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${WRNIDX_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The unit tests that run on Windows: all but those of the POSIX host.
add_library(wrnidx_win32_test_support STATIC tests/scoped_temp_dir.cc)
target_include_directories(wrnidx_win32_test_support PUBLIC tests)
target_link_libraries(wrnidx_win32_test_support PUBLIC wrnidx_core)
target_compile_options(wrnidx_win32_test_support PRIVATE ${WRNIDX_WARNINGS})

add_executable(wrnidx_tests ${WRNIDX_UNIT_TESTS})
target_link_libraries(wrnidx_tests PRIVATE wrnidx_win32_test_support GTest::gtest
  GTest::gtest_main)
target_compile_options(wrnidx_tests PRIVATE ${WRNIDX_WARNINGS})
target_link_options(wrnidx_tests PRIVATE ${WRNIDX_STATIC_LINK})
# The read-ahead's tests run the tool with its workers and without, beside the test program.
add_dependencies(wrnidx_tests wrnidx_wineprefix wrnidx wrnidx_one_thread)
gtest_discover_tests(wrnidx_tests DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)

# The end-to-end suite is a program of the build machine: build/'s wrnidx_e2e_tests runs
# wrnidx.exe through wine64, each case as ctest's wine.<Suite>.<Case>.
set(WRNIDX_E2E_TESTS_BINARY ${CMAKE_CURRENT_SOURCE_DIR}/build/wrnidx_e2e_tests CACHE FILEPATH
  "The native end-to-end test program to run against wrnidx.exe")
set(WRNIDX_E2E_ENVIRONMENT ${WRNIDX_WINE_ENVIRONMENT}
  WRNIDX_TEST_BINARY=$<TARGET_FILE:wrnidx> WRNIDX_TEST_WRAPPER=${WRNIDX_WINE64}
  WRNIDX_TEST_DRIVE=Z:)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/wine_e2e_tests.cmake
  CONTENT "set(E2E_BINARY [[${WRNIDX_E2E_TESTS_BINARY}]])
set(E2E_ENVIRONMENT [[${WRNIDX_E2E_ENVIRONMENT}]])
include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_e2e_discovery.cmake]])
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/wine_e2e_tests.cmake)
