# Run by CPack on the staged package: removes the .comment section (the compilers'
# version strings) from the programs, as Debian's dh_strip does.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "strip_comment: no programs under ${CPACK_TEMPORARY_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND objcopy --remove-section=.comment "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
