# Run by CPack on its staging folder before it packs: strips the programs
# the way Debian's own packaging does, which also drops the compiler's
# .comment and .note sections that a plain strip keeps.
file(GLOB_RECURSE _programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_DIRECTORY}/*/libexec/*")
if(NOT _programs)
  message(FATAL_ERROR "no programs to strip under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(_program IN LISTS _programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${_program}"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_program}")
  endif()
endforeach()
