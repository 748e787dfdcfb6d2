cmake_minimum_required(VERSION 3.25)
# Test helper (cmake -P): PROGRAM must import only DLLs that every Windows has, so the
# one exe runs as it is copied (no runtime DLLs beside it).
#   -DPROGRAM=<exe> -DOBJDUMP=<objdump for the target>

set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 iphlpapi kernel32 msvcrt ole32
    oleaut32 shell32 shlwapi user32 version winhttp wintrust ws2_32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE dump)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
foreach(entry ${names})
  string(REGEX REPLACE "DLL Name: ([^.]+)\\.[dD][lL][lL].*" "\\1" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}.dll, which Windows does not ship")
  endif()
endforeach()
