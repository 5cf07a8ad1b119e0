# CPack pre-build script, run on the staged package: compress every manual page and the
# changelog with `gzip -9n` (no name or time stamp, so the package is the same from build to
# build), and drop the compiler's notes from the programs, which CPack has already stripped.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog*")
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()

foreach(file IN LISTS pages changelogs)
  if(NOT file MATCHES "\\.gz$")
    run(gzip -9nf "${file}")
  endif()
endforeach()
foreach(program IN LISTS programs)
  run(strip --remove-section=.comment --remove-section=.note "${program}")
endforeach()
