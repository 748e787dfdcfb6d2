# The guest script tests run the install command in vbox-sim's guest sandbox: directly
# through its library, and through the program with the whole step.
if(TARGET integration_guest_script)
  target_link_libraries(integration_guest_script PRIVATE pelira_vbox_sim)
  add_dependencies(integration_guest_script vbox-sim vbox_sim_test_ova)
endif()
