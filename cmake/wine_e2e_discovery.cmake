# Run by ctest in the Windows build: registers every case of the native end-to-end program
# E2E_BINARY as wine.<Suite>.<Case>, run with E2E_ENVIRONMENT (a list of NAME=value); the cases
# of the CodePages suite once more in each prefix of E2E_CODE_PAGE_ENVIRONMENTS, as
# wine<code page>.CodePages.<Case> (each entry its code page, then the settings that replace
# those of E2E_ENVIRONMENT, joined by "|").
if(NOT EXISTS "${E2E_BINARY}")
  add_test(wine.end_to_end_suite_not_built sh -c
    "echo 'no ${E2E_BINARY}: build the native tests first (make test-windows does)'; exit 1")
  return()
endif()
execute_process(COMMAND "${E2E_BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  add_test(wine.end_to_end_suite_lists_its_cases "${E2E_BINARY}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)")
    set(name wine.${suite}.${CMAKE_MATCH_1})
    add_test(${name} "${E2E_BINARY}" --gtest_filter=${suite}.${CMAKE_MATCH_1})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${E2E_ENVIRONMENT}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(suite STREQUAL "CodePages")
      foreach(entry IN LISTS E2E_CODE_PAGE_ENVIRONMENTS)
        string(REPLACE "|" ";" settings "${entry}")
        list(POP_FRONT settings codePage)
        set(codePageName wine${codePage}.${suite}.${CMAKE_MATCH_1})
        add_test(${codePageName} "${E2E_BINARY}" --gtest_filter=${suite}.${CMAKE_MATCH_1})
        set_tests_properties(${codePageName} PROPERTIES
          ENVIRONMENT "${E2E_ENVIRONMENT};${settings}"
          SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      endforeach()
    endif()
  endif()
endforeach()
