# The installer page's JavaScript suites, run by node's test runner.
find_program(PELIRA_NODE node)
if(NOT PELIRA_NODE)
  message(WARNING "node not found: the page tests are not registered")
  return()
endif()

# Pure page rules: no browser needed.
add_test(NAME page_logic COMMAND ${PELIRA_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/logic.test.js)
set_tests_properties(page_logic PROPERTIES LABELS page)

# The real page and bridge in the system Chromium against a fake browser shell; needs
# playwright-core from `npm ci`.
add_test(NAME page_browser
         COMMAND ${PELIRA_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/page.browser.test.js
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(page_browser PROPERTIES LABELS page TIMEOUT 300)
