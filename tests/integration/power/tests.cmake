# The power and removal tests run vbox-sim and import its test appliance.
if(TARGET integration_power)
  add_dependencies(integration_power vbox-sim vbox_sim_test_ova)
endif()
