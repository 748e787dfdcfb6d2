# Tests and the stand-ins are built for a short build, not for speed: with optimisation and
# debug information, gmock's and the stand-ins' templates take about three times as long
# to compile, and nothing in them is measured. The sanitizer builds (Debug) keep their
# debug information for their reports.
macro(pelira_compile_as_test_code)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    if(WIN32)
      # mingw's static libstdc++ defines type_info::operator== once more; unoptimised
      # code calls it out of line, and the link then finds two.
      add_compile_options(-O1 -g0)
    else()
      add_compile_options(-O0 -g0)
    endif()
  endif()
endmacro()
