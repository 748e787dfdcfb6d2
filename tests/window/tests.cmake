# The real window under Xvfb: title, size, no decorations, the page loaded and calling the
# service, and a screenshot kept under test-artifacts/window.
add_test(NAME window_shell
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/window_test.sh $<TARGET_FILE:pelira-console>
                 ${PROJECT_BINARY_DIR}/test-artifacts/window)
set_tests_properties(window_shell PROPERTIES LABELS window TIMEOUT 300 SKIP_RETURN_CODE 77)
