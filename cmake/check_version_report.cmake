# Test helper (cmake -P): runs PROGRAM --version and checks the exit status and the
# report's lines, which must come in the report's order.

execute_process(COMMAND "${PROGRAM}" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}, expected 0\n${out}${err}")
endif()
set(line "[^\n]+")
set(pattern "^(Name:\t${line}\n)?${line} version:\t${line}\nGit commit:\t${line}\n"
            "Commit date:\t${line}\n(Git state:\tdirty\n)?(Built date:\t${line}\n)?"
            "(Built comments:\t${line}\n)?OS/Arch:\t[a-z0-9]+/[a-z0-9]+\nCompiler:\t${line}\n"
            "(Git tag:\t${line}\n)?$")
string(CONCAT pattern ${pattern})
if(NOT out MATCHES "${pattern}")
  message(FATAL_ERROR "unexpected report:\n${out}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected output on standard error:\n${err}")
endif()
