# Where the README, the documents of docs/ and the examples are installed, under the prefix
# (/usr/share/doc/tavrin-doors in the package, /usr/local/share/doc/tavrin-doors from the
# sources).
set(DOORS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrin-doors)

# doors_install_manual_page(<page>): the manual page docs/<page> (logondoor.1, tavrin.cfg.5)
# installed in its section. The pages name the installed documents as the package installs
# them, /usr/share/doc/tavrin-doors/...; the installed page names them where this install
# puts them instead (CPack stages the package with DESTDIR, so its prefix is /usr here). The
# prefix is known only when installing (cmake --install --prefix), so the page is made then,
# in a scratch file (not in the build directory, which an install as root would leave a file
# of root's in), and installed as any file is.
function(doors_install_manual_page page)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(CODE "
    set(doc_dir \"${DOORS_DOC_DIR}\")
    if(NOT IS_ABSOLUTE \"\${doc_dir}\")
      set(doc_dir \"\${CMAKE_INSTALL_PREFIX}/\${doc_dir}\")
    endif()
    set(man_dir \"${CMAKE_INSTALL_MANDIR}/man${section}\")
    if(NOT IS_ABSOLUTE \"\${man_dir}\")
      set(man_dir \"\${CMAKE_INSTALL_PREFIX}/\${man_dir}\")
    endif()
    file(READ \"${PROJECT_SOURCE_DIR}/docs/${page}\" text)
    string(REPLACE \"/usr/share/doc/tavrin-doors\" \"\${doc_dir}\" text \"\${text}\")
    set(scratch \"\$ENV{TMPDIR}\")
    if(NOT IS_DIRECTORY \"\${scratch}\")
      set(scratch /tmp)
    endif()
    string(RANDOM LENGTH 12 unique)
    set(scratch \"\${scratch}/tavrin-man-\${unique}-${page}\")
    file(WRITE \"\${scratch}\" \"\${text}\")
    file(INSTALL \"\${scratch}\" DESTINATION \"\${man_dir}\" RENAME ${page}
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(REMOVE \"\${scratch}\")")
endfunction()

# add_door(<program> BODY <library>): a door program from the folder it is called in. Every
# .cpp there but main.cpp makes the body library (so tests can drive the body in process),
# main.cpp the program; the program and its man page docs/<program>.1 are installed. The
# program joins DOOR_PROGRAMS and its body DOOR_BODIES (global properties), which the tests
# and benchmarks read.
function(add_door program)
  cmake_parse_arguments(PARSE_ARGV 1 door "" "BODY" "")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${door_BODY} STATIC ${sources})
  target_include_directories(${door_BODY} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${door_BODY} PUBLIC dooroptions)
  add_executable(${program} main.cpp)
  target_link_libraries(${program} PRIVATE ${door_BODY})
  # A door's start is on the way to the caller's first byte: the C++ runtime is linked in, as
  # in tavrin, since loading and relocating the shared libstdc++ was a third of that start.
  # The C libraries stay the system's shared ones. The sanitizers' runtimes expect the shared
  # C++ runtime.
  if(NOT DOORS_SANITIZE)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  doors_install_manual_page(${program}.1)
  set_property(GLOBAL APPEND PROPERTY DOOR_PROGRAMS ${program})
  set_property(GLOBAL APPEND PROPERTY DOOR_BODIES ${door_BODY})
endfunction()

# use_programs(<target> <program>...): <target> is built after each program and finds its path
# as the macro <PROGRAM>_PATH (LOGONDOOR_PATH, ...).
function(use_programs target)
  foreach(program ${ARGN})
    string(TOUPPER ${program} upper)
    target_compile_definitions(${target} PRIVATE ${upper}_PATH="$<TARGET_FILE:${program}>")
  endforeach()
  add_dependencies(${target} ${ARGN})
endfunction()
