# Release archives. In a Windows tree, `cpack -G ZIP` packs exactly what `cmake --install`
# installs into quorvel-<version>-win32.zip or quorvel-<version>-win64.zip, under one top
# directory of the same name. scripts/package.sh builds both and their checksums.
if(NOT WIN32)
  return()
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SYSTEM_NAME ${QUORVEL_WINDOWS_ARCH})
set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-${QUORVEL_WINDOWS_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Symbols are no use to a host; the DLL is linked without them already, quorvel.exe is not.
set(CPACK_STRIP_FILES ON)
# Only the project's own install rules: nothing of a build tree's test frameworks.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
