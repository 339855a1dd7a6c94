# SPDX-License-Identifier: MIT
# The Windows release: devex-<version>-win64.zip made by CPack (`cpack -G ZIP`
# in build-windows, or scripts/build-windows.sh --zip), holding devex.exe
# (static: nothing else is needed beside it), README.md, the copyright and
# licence text, and the manual page as plain text.
find_program(DEVEX_NROFF nroff REQUIRED)
find_program(DEVEX_COL col REQUIRED)
set(generated ${CMAKE_CURRENT_BINARY_DIR})
set(DEVEX_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/docs/man/devex.1 ${generated}/devex.1 @ONLY)
# The page as nroff sets it for a terminal of 80 columns, overstrikes removed.
add_custom_command(OUTPUT ${generated}/devex.txt
  COMMAND sh -c "${DEVEX_NROFF} -man -Tascii -rLL=78n '${generated}/devex.1' | ${DEVEX_COL} -bx > '${generated}/devex.txt'"
  DEPENDS ${generated}/devex.1 VERBATIM)
add_custom_target(devex_manual_text ALL DEPENDS ${generated}/devex.txt)

install(TARGETS devex RUNTIME DESTINATION . COMPONENT devex)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT devex)
install(FILES copyright DESTINATION . RENAME COPYRIGHT.txt COMPONENT devex)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT devex)
endif()
install(FILES ${generated}/devex.txt DESTINATION . RENAME devex-manual.txt COMPONENT devex)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME devex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DEVEX developers")
set(CPACK_PACKAGE_FILE_NAME devex-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL devex)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
