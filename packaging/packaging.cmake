# The Debian package, built by `scripts/package` with `cpack -G DEB`. It holds what the install
# rules install: each program's folder installs the program and its manual page, and this file
# adds the option file's manual page, the README and the documents of docs/ (in docs/ beside
# it, so that the links between them hold), the examples, and Debian's own files: the
# copyright file, the changelog and lintian's overrides. Those are the install component
# `debian`, which only the package installs: an install from the sources (cmake --install)
# leaves them out and puts the LICENSE beside the README instead (component `license`, which
# the package leaves out, as its copyright file holds the same text). The pre-build script
# (stage.cmake) finishes the staged files as Debian wants them.
set(DOORS_PACKAGE_NAME tavrin-doors)
set(DOORS_PACKAGE_RELEASE 1)
set(DOORS_PACKAGE_MAINTAINER "Tavrin doors maintainers <tavrin-doors@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

doors_install_manual_page(tavrin.cfg.5)
# The example option file with its screen in screens/ beside it, where its relative screen
# directory leads under tavrin run.
install(FILES ${PROJECT_SOURCE_DIR}/examples/bbs/TAVRIN.CFG DESTINATION ${DOORS_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/bbs/screens/YesNo.ans
        DESTINATION ${DOORS_DOC_DIR}/examples/screens)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${DOORS_DOC_DIR})
file(GLOB doors_documents CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${doors_documents} DESTINATION ${DOORS_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${DOORS_DOC_DIR} COMPONENT license)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${DOORS_DOC_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${DOORS_PACKAGE_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian DESTINATION ${DOORS_DOC_DIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# One package of the components `doors` (everything but the two above) and `debian`.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};doors;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGE_NAME ${DOORS_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Tavrin doors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "logon and settings doors for BBSes, and their host tool")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "logondoor asks callers a yes/no question on the sysop's ANSI screen at\n"
    "logon and, the first time, lets them set fourteen on/off options;\n"
    "setupdoor lets them change the options later. The options are kept in\n"
    "flag sets C and D of the caller's record in EXITINFO.BBS. The doors talk\n"
    "to the caller over a socket, telnet, a serial port or standard input and\n"
    "output, and mirror the screen on the sysop's terminal.\n"
    "The sysop's tool tavrin runs the doors under BBSes that write DOOR32.SYS,\n"
    "DOOR.SYS or DORINFO1.DEF and keeps the callers' options in SQLite or on a\n"
    "PostgreSQL server.")
set(CPACK_PACKAGE_CONTACT ${DOORS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DOORS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOORS_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tavrin loads libpq itself when a store is on PostgreSQL (store_postgres.cpp), and the doors
# and tavrin the terminal library when a console shows on a terminal
# (platform/console/terminal_caps.cpp), so dpkg-shlibdeps sees neither.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5, libtinfo6")
# CPack stages the package with DESTDIR, so that the install rules see this prefix and the
# manual pages name the documents where the package puts them.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
