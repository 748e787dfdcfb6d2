# The demo of the real program driven in the system Chromium through its browser shell;
# needs playwright-core from `npm ci`, the program and vbox-sim with its appliance.
find_program(PELIRA_NODE node)
if(NOT PELIRA_NODE)
  message(WARNING "node not found: the end-to-end suite is not registered")
  return()
endif()

add_test(NAME e2e_demo
         COMMAND ${PELIRA_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/demo.test.js
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(e2e_demo PROPERTIES LABELS e2e TIMEOUT 600
                     ENVIRONMENT "PELIRA_BINARY_DIR=${PROJECT_BINARY_DIR}")
