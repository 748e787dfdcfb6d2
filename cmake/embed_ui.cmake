# pelira_ui_assets: every file under ui/ compiled in as bytes, found with findUiAsset()
# (src/app/ui_assets.hpp). The source is regenerated whenever a page file changes; adding or
# removing a file re-runs the glob at build time.

set(PELIRA_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
file(GLOB_RECURSE pelira_ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${PELIRA_UI_DIR}/*")
list(FILTER pelira_ui_files EXCLUDE REGEX "/\\.[^/]*$|/\\.[^/]*/|~$")

set(pelira_ui_generated "${PROJECT_BINARY_DIR}/generated/ui_assets_data.cpp")
add_custom_command(
  OUTPUT "${pelira_ui_generated}"
  COMMAND "${CMAKE_COMMAND}" "-DUI_DIR=${PELIRA_UI_DIR}" "-DOUTPUT=${pelira_ui_generated}"
          "-DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/ui_assets.cpp.in"
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_ui_generate.cmake"
  DEPENDS ${pelira_ui_files} "${CMAKE_CURRENT_LIST_DIR}/embed_ui_generate.cmake"
          "${CMAKE_CURRENT_LIST_DIR}/ui_assets.cpp.in"
  COMMENT "Embedding the installer page"
  VERBATIM)

add_library(pelira_ui_assets STATIC "${pelira_ui_generated}")
target_include_directories(pelira_ui_assets PUBLIC "${PROJECT_SOURCE_DIR}/src")
