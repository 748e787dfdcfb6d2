# Writes the generated build-information unit (cmake -P script, run on every build).
# Inputs: SOURCE_DIR, OUTPUT, GIT_EXECUTABLE (may be empty), BUILD_NAME,
# BUILD_COMMENTS. The file is replaced only when its content changes.

function(_pelira_git out)
  set(${out} "" PARENT_SCOPE)
  if(NOT GIT_EXECUTABLE)
    return()
  endif()
  # Commit times in UTC, as RFC 3339 wants them.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" ${ARGN}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE text
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

_pelira_git(revision rev-parse HEAD)
set(commit_time "")
set(modified "")
set(tag "")
if(revision)
  _pelira_git(commit_time -c log.showSignature=false show -s
              "--format=%cd" "--date=format-local:%Y-%m-%dT%H:%M:%SZ" HEAD)
  # Empty output means a clean tree, so the exit status decides whether it is known.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain
                  RESULT_VARIABLE status_rc OUTPUT_VARIABLE status_text ERROR_QUIET)
  if(status_rc EQUAL 0)
    if(status_text STREQUAL "")
      set(modified "false")
    else()
      set(modified "true")
    endif()
  endif()
  _pelira_git(tag describe --tags --exact-match HEAD)
endif()
if(tag STREQUAL "")
  set(tag "N/A")
endif()

# Honours SOURCE_DATE_EPOCH.
string(TIMESTAMP built_date "%Y-%m-%dT%H:%M:%SZ" UTC)

# Raw string literals keep any quote or backslash in a value as it is.
set(content "// Generated at build time by cmake/build_info_probe.cmake; do not edit.
#include \"app/build_info.hpp\"

namespace pelira {

BuildInfo compiledBuildInfo() {
  BuildInfo info;
  info.values.Name = R\"pelira(${BUILD_NAME})pelira\";
  info.values.BuiltDate = R\"pelira(${built_date})pelira\";
  info.values.BuiltComments = R\"pelira(${BUILD_COMMENTS})pelira\";
  info.values.GitTag = R\"pelira(${tag})pelira\";
  info.vcs.Revision = R\"pelira(${revision})pelira\";
  info.vcs.Time = R\"pelira(${commit_time})pelira\";
  info.vcs.Modified = R\"pelira(${modified})pelira\";
  return info;
}

}  // namespace pelira
")

file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
