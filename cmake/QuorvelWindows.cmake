# Windows specifics of the quorvel target: the DLL's file name, its export list, its version
# resource and a self-contained runtime. Included by the top-level CMakeLists.txt when WIN32.
enable_language(RC)

configure_file(${PROJECT_SOURCE_DIR}/src/host/quorvel.rc.in ${PROJECT_BINARY_DIR}/quorvel.rc @ONLY)

set_target_properties(quorvel PROPERTIES PREFIX "" OUTPUT_NAME quorvel)

# Windows looks for a program's DLLs beside the program first: every program built after this
# point (quorvel.exe, the test programs) lands next to quorvel.dll, so each runs as it is.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_sources(quorvel PRIVATE ${PROJECT_BINARY_DIR}/quorvel.rc)
target_link_libraries(quorvel PRIVATE ws2_32 winmm)

if(MINGW)
  # The .def file is the export list: exactly the four host functions, undecorated. libgcc,
  # libstdc++ and winpthread are linked in, so the DLL needs nothing but system DLLs.
  target_link_options(quorvel PRIVATE
    ${PROJECT_SOURCE_DIR}/cmake/quorvel.def -static "LINKER:--no-undefined"
    "LINKER:--dynamicbase" "LINKER:--nxcompat" $<$<CONFIG:Release,MinSizeRel>:-s>)
  set_property(TARGET quorvel APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/quorvel.def)
elseif(MSVC)
  target_sources(quorvel PRIVATE ${PROJECT_SOURCE_DIR}/cmake/quorvel.def)
endif()
