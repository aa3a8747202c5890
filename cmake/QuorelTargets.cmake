# Helpers that declare the tree's libraries and the export control of the two deliverables.

# quorel_add_library(NAME [SOURCES...]): the one static library of a source folder. A folder whose
# code has not been written yet still gets its library, as an interface target, so the deliverables
# can link it by name from the start. A library exposes the source root and nothing else: a header
# from another folder is included by its path from there ("runtime/machine/ps2_memory.h"), and a bare name
# only finds a header beside the including file.
function(quorel_add_library name)
  if(ARGN)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
  endif()
endfunction()

# quorel_declare_interface(NAME [HEADERS...] IMPLEMENTED_BY LIBRARY...): an interface target for calls a
# library makes to a layer above it, which that layer implements: a library links NAME to make the
# call, and the program links an implementer (one of the LIBRARYs) with it. The tree's structure test
# accepts a library's undefined symbols that an implementer of an interface it links defines.
function(quorel_declare_interface name)
  cmake_parse_arguments(I "" "" "IMPLEMENTED_BY" ${ARGN})
  if(NOT I_IMPLEMENTED_BY)
    message(FATAL_ERROR "quorel_declare_interface(${name}): IMPLEMENTED_BY names no library")
  endif()
  add_library(${name} INTERFACE ${I_UNPARSED_ARGUMENTS})
  target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
  list(JOIN I_IMPLEMENTED_BY "," _implementers)
  set_property(GLOBAL APPEND PROPERTY QUOREL_DECLARED_INTERFACES "${name}=${_implementers}")
endfunction()

# Libraries that end up in the bridge library are built with hidden symbols: the library exports
# only its C interface.
function(quorel_hide_symbols name)
  get_target_property(_type ${name} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${name} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# quorel_no_undefined(TARGET): a shared library resolves every symbol inside itself. Not with clang's
# sanitizers: clang links their run time into programs only, so a sanitized shared library leaves
# those references to the program that loads it.
function(quorel_no_undefined target)
  if(NOT (QUOREL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# Makes the symbols named in a dynamic list visible to dlsym in the program's default scope.
function(quorel_export_dynamic_list target list_file)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${list_file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list_file}")
endfunction()
