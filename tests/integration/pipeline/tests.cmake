# The full runs call vbox-sim and import its test appliance.
if(TARGET integration_pipeline)
  add_dependencies(integration_pipeline vbox-sim vbox_sim_test_ova)
endif()
