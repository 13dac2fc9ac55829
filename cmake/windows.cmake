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

# One more prefix per OEM code page the name tests run in. Wine takes its code pages from the
# Unix locale: cs_CZ gives OEM 852, ru_RU 866, ja_JP 932. The locales are built here with
# localedef (Debian: locales) into the build directory and found through LOCPATH, so that no
# system locale needs to be installed; each in UTF-8, the character set of the names on disk.
set(WRNIDX_CODE_PAGES 852 866 932)
set(WRNIDX_LOCALE_852 cs_CZ)
set(WRNIDX_LOCALE_866 ru_RU)
set(WRNIDX_LOCALE_932 ja_JP)
set(WRNIDX_LOCPATH ${CMAKE_CURRENT_BINARY_DIR}/locales)
find_program(WRNIDX_LOCALEDEF NAMES localedef)
set(WRNIDX_CODE_PAGE_ENVIRONMENTS "")
if(WRNIDX_LOCALEDEF AND EXISTS /usr/share/i18n/locales/ja_JP)
  set(prefixes "")
  foreach(codePage IN LISTS WRNIDX_CODE_PAGES)
    set(locale ${WRNIDX_LOCALE_${codePage}}.UTF-8)
    set(prefix ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-${codePage})
    set(environment WINEPREFIX=${prefix} LOCPATH=${WRNIDX_LOCPATH} LC_ALL=${locale}
      WRNIDX_TEST_CODE_PAGE=${codePage})
    # localedef warns of the locale's own sources and may exit 1 all the same.
    add_custom_command(OUTPUT ${WRNIDX_LOCPATH}/${locale}/LC_CTYPE
      COMMAND ${CMAKE_COMMAND} -E make_directory ${WRNIDX_LOCPATH}
      COMMAND sh -c "\"$0\" -i $1 -f UTF-8 \"$2\" >/dev/null 2>&1 || test -f \"$2/LC_CTYPE\""
        ${WRNIDX_LOCALEDEF} ${WRNIDX_LOCALE_${codePage}} ${WRNIDX_LOCPATH}/${locale}
      COMMENT "Building the locale ${locale} for code page ${codePage}" VERBATIM)
    add_custom_command(OUTPUT ${prefix}/system.reg
      COMMAND ${CMAKE_COMMAND} -E env ${WRNIDX_WINE_ENVIRONMENT} ${environment}
        ${WRNIDX_WINE64} wineboot --init
      COMMAND ${CMAKE_COMMAND} -E env ${WRNIDX_WINE_ENVIRONMENT} ${environment}
        ${WRNIDX_WINESERVER} --wait
      DEPENDS ${WRNIDX_LOCPATH}/${locale}/LC_CTYPE
      COMMENT "Making the Wine prefix for code page ${codePage}" VERBATIM)
    list(APPEND prefixes ${prefix}/system.reg)
    # One entry per code page: its number, then its environment joined by "|".
    string(REPLACE ";" "|" joined "${environment}")
    list(APPEND WRNIDX_CODE_PAGE_ENVIRONMENTS "${codePage}|${joined}")
  endforeach()
  add_custom_target(wrnidx_code_page_prefixes ALL DEPENDS ${prefixes})
else()
  message(STATUS "localedef or /usr/share/i18n not found (Debian: locales): the name tests "
    "run in code page 437 only")
  # Shown as skipped, so that the code pages not tried are not taken for passed.
  add_test(NAME wine_code_pages_852_866_932 COMMAND sh -c
    "echo 'SKIPPED: the name tests in code pages 852, 866 and 932 need localedef and the locale sources (Debian: locales)'; exit 77")
  set_tests_properties(wine_code_pages_852_866_932 PROPERTIES SKIP_RETURN_CODE 77)
endif()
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
set(E2E_CODE_PAGE_ENVIRONMENTS [[${WRNIDX_CODE_PAGE_ENVIRONMENTS}]])
include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_e2e_discovery.cmake]])
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/wine_e2e_tests.cmake)
