# Compiles a one-line file that includes INCLUDE with the flags the build
# gives SOURCE, from SOURCE's folder (where a quoted include is looked for
# first), and checks that it compiles or fails as EXPECT says. A failure
# counts only when the compiler could not find that header.
#   cmake -DCOMMANDS=compile_commands.json -DSOURCE=/abs/file.cpp
#         -DINCLUDE=linux/Settings.h -DEXPECT=fails|compiles -P include_probe.cmake
foreach(_var COMMANDS SOURCE INCLUDE EXPECT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "include_probe: ${_var} is not set")
  endif()
endforeach()

file(READ "${COMMANDS}" _json)
string(JSON _count LENGTH "${_json}")
math(EXPR _last "${_count} - 1")
set(_command "")
foreach(_i RANGE ${_last})
  string(JSON _file GET "${_json}" ${_i} file)
  if(_file STREQUAL SOURCE)
    string(JSON _command GET "${_json}" ${_i} command)
    break()
  endif()
endforeach()
if(_command STREQUAL "")
  message(FATAL_ERROR "include_probe: ${SOURCE} is not in ${COMMANDS}")
endif()

# The same compiler and flags, without the output, dependency and source arguments.
separate_arguments(_arguments UNIX_COMMAND "${_command}")
set(_flags "")
set(_skip FALSE)
foreach(_argument IN LISTS _arguments)
  if(_skip)
    set(_skip FALSE)
  elseif(_argument MATCHES "^-(o|c|MT|MF|MQ)$")
    set(_skip TRUE)
  elseif(_argument MATCHES "^-(MD|MMD)$" OR _argument STREQUAL SOURCE)
  else()
    list(APPEND _flags "${_argument}")
  endif()
endforeach()

# Read from standard input, the file's folder is the working folder.
get_filename_component(_folder "${SOURCE}" DIRECTORY)
string(RANDOM LENGTH 8 _tag)
set(_probe "${CMAKE_CURRENT_BINARY_DIR}/include_probe_${_tag}.cpp")
file(WRITE "${_probe}" "#include \"${INCLUDE}\"\n")
execute_process(
  COMMAND ${_flags} -fsyntax-only -x c++ -
  INPUT_FILE "${_probe}"
  WORKING_DIRECTORY "${_folder}"
  RESULT_VARIABLE _status
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _out)
file(REMOVE "${_probe}")

string(FIND "${_out}" "${INCLUDE}" _named)
if(EXPECT STREQUAL "compiles")
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "#include \"${INCLUDE}\" should compile with the flags of ${SOURCE}:\n${_out}")
  endif()
elseif(EXPECT STREQUAL "fails")
  if(_status EQUAL 0)
    message(FATAL_ERROR "#include \"${INCLUDE}\" compiles with the flags of ${SOURCE}; it must not be reachable")
  endif()
  if(_named EQUAL -1 OR NOT _out MATCHES "No such file|file not found")
    message(FATAL_ERROR "#include \"${INCLUDE}\" failed with the flags of ${SOURCE}, but not for want of the header:\n${_out}")
  endif()
  message(STATUS "not reachable from ${SOURCE}: ${INCLUDE}")
else()
  message(FATAL_ERROR "include_probe: EXPECT is fails or compiles, not ${EXPECT}")
endif()
