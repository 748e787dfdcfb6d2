# Test helper (cmake -P): runs PROGRAM --version (through EMULATOR when given, e.g. Wine)
# and checks the exit status and the report's lines, which must come in the report's
# order, and the OS/Arch line when OS_ARCH is given.

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# The program passes its bytes on as written, on Windows too (no CR added to line feeds).
if(out MATCHES "\r")
  message(FATAL_ERROR "the report's line ends were translated:\n${out}")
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
