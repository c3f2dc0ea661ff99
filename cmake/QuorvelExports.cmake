# Reads the export list (cmake/exports.txt) and writes what each linker needs from it into the
# build tree: a version script for ELF (QUORVEL_VERSION_SCRIPT) and a module-definition file for
# Windows (QUORVEL_DEF_FILE). Editing the list reconfigures the build.
set(QUORVEL_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/cmake/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUORVEL_EXPORTS_FILE})

file(STRINGS ${QUORVEL_EXPORTS_FILE} QUORVEL_EXPORTS REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
if(NOT QUORVEL_EXPORTS)
  message(FATAL_ERROR "${QUORVEL_EXPORTS_FILE} names no function")
endif()

set(map_lines "")
set(def_lines "")
foreach(name IN LISTS QUORVEL_EXPORTS)
  string(APPEND map_lines "    ${name};\n")
  string(APPEND def_lines "    ${name}\n")
endforeach()

# Everything not named stays local, so no C++ symbol of the library leaks out.
set(QUORVEL_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/quorvel.map)
file(CONFIGURE OUTPUT ${QUORVEL_VERSION_SCRIPT} CONTENT
"{\n  global:\n${map_lines}  local:\n    *;\n};\n")

# Plain functions whose caller removes the arguments, exported under their undecorated names.
set(QUORVEL_DEF_FILE ${PROJECT_BINARY_DIR}/quorvel.def)
file(CONFIGURE OUTPUT ${QUORVEL_DEF_FILE} CONTENT "LIBRARY quorvel.dll\nEXPORTS\n${def_lines}")
