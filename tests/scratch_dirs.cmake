# The check of the tests' scratch directories, run by ctest before the first test and after
# the last one, on the file where the tests note each directory they make ("<path>\t<test>"):
#   cmake -DLOG=<file> -DMODE=start -P scratch_dirs.cmake   an empty file, writable by the user
#                                                           some tests run as
#   cmake -DLOG=<file> -DMODE=check -P scratch_dirs.cmake   fails, naming them and their tests,
#                                                           when a noted directory is still
#                                                           there, and removes those
if(MODE STREQUAL "start")
  file(WRITE "${LOG}" "")
  file(CHMOD "${LOG}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ
                                  WORLD_WRITE)
elseif(MODE STREQUAL "check")
  file(STRINGS "${LOG}" lines)
  set(left "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\t.*" "" path "${line}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
      string(APPEND left "\n  ${line}")
      file(REMOVE_RECURSE "${path}")
    endif()
  endforeach()
  file(REMOVE "${LOG}")
  if(left)
    message(FATAL_ERROR "Tests left these scratch directories behind (now removed):${left}")
  endif()
else()
  message(FATAL_ERROR "MODE is start or check")
endif()
