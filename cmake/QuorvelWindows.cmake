# Windows specifics of the quorvel target: the DLL's file name, its export list, its version
# resource, a self-contained runtime, images without time stamps, and what a Windows install adds
# (the release archive's content): the import library for the Microsoft linker, the .def file, the
# README for Windows users, the changelog, the licence and the C example. Included by the top-level
# CMakeLists.txt when WIN32, after cmake/QuorvelExports.cmake.
enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORVEL_WINDOWS_ARCH win64)
  set(QUORVEL_DLLTOOL_MACHINE i386:x86-64)
else()
  set(QUORVEL_WINDOWS_ARCH win32)
  set(QUORVEL_DLLTOOL_MACHINE i386)
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/host/quorvel.rc.in ${PROJECT_BINARY_DIR}/quorvel.rc @ONLY)

set_target_properties(quorvel PROPERTIES PREFIX "" OUTPUT_NAME quorvel)

# Windows looks for a program's DLLs beside the program first: every program built after this
# point (quorvel.exe, the test programs) lands next to quorvel.dll, so each runs as it is.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_sources(quorvel PRIVATE ${PROJECT_BINARY_DIR}/quorvel.rc)
target_link_libraries(quorvel PRIVATE ws2_32 winmm crypt32)

if(MINGW)
  # Two builds of one commit give the same bytes: the linker writes no time stamp into the PE
  # header of the DLL or of any program built after this point.
  target_link_options(quorvel PRIVATE "LINKER:--no-insert-timestamp")
  add_link_options("LINKER:--no-insert-timestamp")

  # The .def file is the export list: exactly the host functions, undecorated. libgcc,
  # libstdc++ and winpthread are linked in, so the DLL needs nothing but system DLLs.
  target_link_options(quorvel PRIVATE
    ${QUORVEL_DEF_FILE} -static "LINKER:--no-undefined"
    "LINKER:--dynamicbase" "LINKER:--nxcompat" $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_property(TARGET quorvel APPEND PROPERTY LINK_DEPENDS ${QUORVEL_DEF_FILE})

  # The linker writes libquorvel.dll.a for mingw hosts. Microsoft's linker gets quorvel.lib, made
  # from the same .def by llvm-dlltool in the short import format that Microsoft's own tools
  # write: its members hold no code, so 32-bit images linked with /SAFESEH accept them (the GNU
  # dlltool's members carry no safe-exception mark and are refused). On 32-bit x86 an MSVC caller
  # of a __cdecl function refers to _Name and __imp__Name: the library provides those symbols and
  # records the name without its underscore, so the caller binds to the DLL's undecorated export.
  find_program(QUORVEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15
                                          llvm-dlltool-14)
  if(QUORVEL_LLVM_DLLTOOL)
    set(QUORVEL_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/quorvel.lib)
    add_custom_command(OUTPUT ${QUORVEL_MSVC_IMPORT_LIBRARY}
      COMMAND ${QUORVEL_LLVM_DLLTOOL} -m ${QUORVEL_DLLTOOL_MACHINE} -d ${QUORVEL_DEF_FILE}
              -D quorvel.dll -l ${QUORVEL_MSVC_IMPORT_LIBRARY}
      DEPENDS ${QUORVEL_DEF_FILE} VERBATIM
      COMMENT "Making the import library quorvel.lib for the Microsoft linker")
    add_custom_target(quorvel_msvc_import_library ALL DEPENDS ${QUORVEL_MSVC_IMPORT_LIBRARY})
    install(FILES ${QUORVEL_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    message(STATUS "llvm-dlltool not found (package llvm): no quorvel.lib for the Microsoft "
                   "linker in this tree")
  endif()
elseif(MSVC)
  # Microsoft's linker writes quorvel.lib itself, installed as the target's archive.
  target_sources(quorvel PRIVATE ${QUORVEL_DEF_FILE})
endif()

install(FILES ${QUORVEL_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/packaging/windows/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c/quorvel_example.c DESTINATION examples/c)
