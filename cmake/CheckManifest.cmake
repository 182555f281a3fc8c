# Fails when PROGRAM does not carry the manifest that runs it with the rights
# of whoever starts it: resource 1 of type 24 (what the loader reads for an
# executable) asking for requestedExecutionLevel asInvoker, without uiAccess.
# windres reads the program's resources back as a resource script.
# Run: cmake -DWINDRES=<windres> -DPROGRAM=<exe> -P CheckManifest.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${WINDRES} --input-format=coff --output-format=rc -i ${PROGRAM}
                OUTPUT_VARIABLE script ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${PROGRAM}: ${errors}")
endif()

# The resource comes as "1 24 ..." and BEGIN, its text in quoted pieces, END.
string(FIND "${script}" "\n1 24 " start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} has no manifest (resource 1 of type 24)")
endif()
string(SUBSTRING "${script}" ${start} -1 manifest)
string(FIND "${manifest}" "\nEND" end)
string(SUBSTRING "${manifest}" 0 ${end} manifest)
# Join the pieces; "" in a piece is one quote character.
string(REGEX REPLACE "\"\n[ \t]*\"" "" manifest "${manifest}")
string(REPLACE "\"\"" "'" manifest "${manifest}")
string(REPLACE "\\n" " " manifest "${manifest}")

set(space "[ \t\r]")
if(NOT manifest MATCHES "<requestedExecutionLevel(${space}[^>]*)/?>")
  message(FATAL_ERROR "${PROGRAM}: its manifest asks for no execution level:\n${manifest}")
endif()
set(attributes "${CMAKE_MATCH_1}")
if(NOT attributes MATCHES "${space}level${space}*=${space}*'asInvoker'"
   OR NOT attributes MATCHES "${space}uiAccess${space}*=${space}*'false'")
  message(FATAL_ERROR "${PROGRAM}: its manifest does not ask for level asInvoker with uiAccess false:\n${manifest}")
endif()
message(STATUS "${PROGRAM}: manifest with requestedExecutionLevel asInvoker")
