# Fails when PROGRAM imports a DLL outside the systems' own: the program must
# start on a bare Windows, with no mingw run-time or image library beside it.
# Run: cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -P CheckImports.cmake
cmake_minimum_required(VERSION 3.22)
set(system_dlls
  advapi32 comctl32 comdlg32 crypt32 d2d1 dwmapi dwrite dxgi gdi32 hid imm32 kernel32
  msvcrt ole32 oleaut32 rpcrt4 setupapi shell32 shlwapi user32 uxtheme version
  wininet winmm ws2_32 wsock32)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
set(foreign)
foreach(line ${imports})
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  if(NOT name IN_LIST system_dlls)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not ship: ${foreign}")
endif()
message(STATUS "${PROGRAM}: system DLLs only")
