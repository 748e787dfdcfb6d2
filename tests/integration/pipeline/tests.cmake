# The full runs call vbox-sim and import its test appliance.
if(TARGET integration_pipeline)
  add_dependencies(integration_pipeline vbox-sim vbox_sim_test_ova)
endif()

# Install as a child program, so the fault drills can kill it with SIGKILL mid-step.
add_executable(install_child ${CMAKE_CURRENT_LIST_DIR}/child/install_child.cpp)
target_link_libraries(install_child PRIVATE pelira_pipeline pelira_test_support)
if(TARGET integration_pipeline)
  add_dependencies(integration_pipeline install_child)
  target_compile_definitions(integration_pipeline
                             PRIVATE INSTALL_CHILD="$<TARGET_FILE:install_child>")
endif()
