# The image step as a child program, so the resume test can kill it with SIGKILL.
add_executable(image_step_child ${CMAKE_CURRENT_LIST_DIR}/child/image_step_child.cpp)
target_link_libraries(image_step_child PRIVATE pelira_pipeline)
if(TARGET integration_image)
  add_dependencies(integration_image image_step_child)
  target_compile_definitions(integration_image
                             PRIVATE IMAGE_STEP_CHILD="$<TARGET_FILE:image_step_child>")
endif()
