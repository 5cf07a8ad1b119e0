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
  install(FILES ${PROJECT_SOURCE_DIR}/docs/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
