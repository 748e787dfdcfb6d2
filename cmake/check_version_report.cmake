# Test helper (cmake -P): runs PROGRAM --version (through EMULATOR when given, e.g. Wine)
# and checks the exit status and the report's lines, which must come in the report's
# order, and the OS/Arch line when OS_ARCH is given.

# Through a file: execute_process would turn CR LF into LF on its way into a variable.
set(report_file "${CMAKE_CURRENT_BINARY_DIR}/version-report.out")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --version
                RESULT_VARIABLE rc OUTPUT_FILE "${report_file}" ERROR_VARIABLE err)
file(READ "${report_file}" out)
file(READ "${report_file}" out_hex HEX)
file(REMOVE "${report_file}")
# The program passes its bytes on as written, on Windows too (no CR added to line feeds).
if(out_hex MATCHES "^(..)*0d")
  message(FATAL_ERROR "the report's line ends were translated (CR found):\n${out}")
endif()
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
if(OS_ARCH AND NOT out MATCHES "\nOS/Arch:\t${OS_ARCH}\n")
  message(FATAL_ERROR "OS/Arch is not ${OS_ARCH}:\n${out}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected output on standard error:\n${err}")
endif()
