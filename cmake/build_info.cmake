# Build information for the version report. A small unit is generated on every build
# of pelira-console (git revision, commit time, local changes, tag, build time) and
# compiled into that executable only, so the refresh relinks nothing else.
#
# Values that can be set from outside; "N/A" leaves a value unset:
#   PELIRA_BUILD_NAME      the report's "Name" line (default: the project's name)
#   PELIRA_BUILD_COMMENTS  the report's "Built comments" line
# SOURCE_DATE_EPOCH in the environment fixes the build time (reproducible builds).

set(PELIRA_BUILD_NAME "${PROJECT_NAME}" CACHE STRING "Name printed by the version report")
set(PELIRA_BUILD_COMMENTS "N/A" CACHE STRING "Comments printed by the version report")

find_package(Git QUIET)

set(_pelira_build_info_cpp "${PROJECT_BINARY_DIR}/generated/build_info.cpp")
add_custom_target(pelira_build_info
  COMMAND ${CMAKE_COMMAND}
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DOUTPUT=${_pelira_build_info_cpp}"
          "-DGIT_EXECUTABLE=${GIT_EXECUTABLE}"
          "-DBUILD_NAME=${PELIRA_BUILD_NAME}"
          "-DBUILD_COMMENTS=${PELIRA_BUILD_COMMENTS}"
          -P "${CMAKE_CURRENT_LIST_DIR}/build_info_probe.cmake"
  BYPRODUCTS "${_pelira_build_info_cpp}"
  COMMENT "Recording build information"
  VERBATIM)

target_sources(pelira-console PRIVATE "${_pelira_build_info_cpp}")
add_dependencies(pelira-console pelira_build_info)

# The program itself answers "--version" with the report and exit status 0.
if(PELIRA_BUILD_TESTS)
  enable_testing()
  if(WIN32)
    add_test(NAME windows_version_report_cli
             COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:pelira-console>"
                     "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DOS_ARCH=windows/amd64
                     -P "${CMAKE_CURRENT_LIST_DIR}/check_version_report.cmake")
    set_tests_properties(windows_version_report_cli PROPERTIES LABELS "windows;cli"
                         FIXTURES_REQUIRED wine)
    find_program(PELIRA_OBJDUMP ${PELIRA_MINGW_PREFIX}-objdump REQUIRED)
    add_test(NAME windows_exe_imports_only_system_dlls
             COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:pelira-console>"
                     "-DOBJDUMP=${PELIRA_OBJDUMP}"
                     -P "${CMAKE_CURRENT_LIST_DIR}/check_system_imports.cmake")
    set_tests_properties(windows_exe_imports_only_system_dlls PROPERTIES LABELS "windows;cli")
    add_test(NAME windows_launcher_imports_only_system_dlls
             COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:pelira-console-com>"
                     "-DOBJDUMP=${PELIRA_OBJDUMP}"
                     -P "${CMAKE_CURRENT_LIST_DIR}/check_system_imports.cmake")
    set_tests_properties(windows_launcher_imports_only_system_dlls PROPERTIES LABELS "windows;cli")
  else()
    add_test(NAME version_report_cli
             COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:pelira-console>"
                     -P "${CMAKE_CURRENT_LIST_DIR}/check_version_report.cmake")
    set_tests_properties(version_report_cli PROPERTIES LABELS cli)
  endif()
endif()
