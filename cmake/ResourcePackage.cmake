# The resource package beside bin/ in the build tree, and the binding compiled into the program.
#
# The build assembles <build>/.jxo-resource-packages/current (the bridge library and the resources)
# next to the lease file <build>/.jxo-resource-package.lock, then generates the program's inventory
# and identity digest from the files it assembled, so the program always expects exactly the package
# it ships with. Files are listed with quorel_package_resource() from any folder; the package is put
# together once the whole tree has been configured.

# quorel_package_resource(<path in the package> <file> [DEPENDS targets...]): ships <file> (which may
# be a build output or contain generator expressions) at <path>, relative to the package's "current".
function(quorel_package_resource relative file)
  cmake_parse_arguments(R "" "" "DEPENDS" ${ARGN})
  if(NOT IS_ABSOLUTE "${file}" AND NOT file MATCHES "^\\$<")
    set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUOREL_PACKAGE_RESOURCES "${relative}|${file}")
  if(R_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY QUOREL_PACKAGE_DEPENDS ${R_DEPENDS})
  endif()
endfunction()

# quorel_resource_package(<binding target> ROOT <folder> BRIDGE <library target> [OBJECT]
#                         [RESOURCES <path|file>...] [DEPENDS targets...]):
# assembles a package at <folder> (<folder>/.jxo-resource-packages/current and the lease file
# <folder>/.jxo-resource-package.lock) whose bridge is the given library, and a library <binding
# target> holding the binding generated from it. A program picks its package by linking one binding
# and running from <folder>/bin. OBJECT makes the binding an object library, linked whole wherever
# it stands on the link line.
function(quorel_resource_package target)
  cmake_parse_arguments(P "OBJECT" "ROOT;BRIDGE" "RESOURCES;DEPENDS" ${ARGN})
  set(_bridge_name "libjxo-wexlo-gs-bridge.dylib")
  set(_assembler "${PROJECT_SOURCE_DIR}/cmake/AssembleResourcePackage.cmake")
  set(_dir "${CMAKE_BINARY_DIR}/resource-package/${target}")
  set(_manifest_lines "${_bridge_name}|$<TARGET_FILE:${P_BRIDGE}>")
  set(_files "$<TARGET_FILE:${P_BRIDGE}>")
  foreach(_entry IN LISTS P_RESOURCES)
    string(REPLACE "|" ";" _pair "${_entry}")
    list(GET _pair 1 _file)
    list(APPEND _manifest_lines "${_entry}")
    list(APPEND _files "${_file}")
  endforeach()
  list(JOIN _manifest_lines "\n" _manifest)
  file(GENERATE OUTPUT "${_dir}/manifest.txt" CONTENT "${_manifest}\n")

  set(_generated "${_dir}/jxo_resource_package_inventory.cpp")
  set(_identity "${P_ROOT}/.jxo-resource-packages/current/identity")
  find_program(QUOREL_FLOCK flock)
  set(_locked)
  if(QUOREL_FLOCK)
    # Hold the lease file exclusively while "current" is replaced, as an installer would.
    file(MAKE_DIRECTORY "${P_ROOT}")
    set(_locked "${QUOREL_FLOCK}" "${P_ROOT}/.jxo-resource-package.lock")
  endif()
  add_custom_command(
    OUTPUT "${_generated}" "${_identity}"
    COMMAND ${_locked} "${CMAKE_COMMAND}"
            "-DROOT=${P_ROOT}"
            "-DMANIFEST=${_dir}/manifest.txt"
            "-DBRIDGE=${_bridge_name}"
            "-DOUTPUT=${_generated}"
            -P "${_assembler}"
    DEPENDS ${_files} ${P_DEPENDS} "${_dir}/manifest.txt" "${_assembler}" ${P_BRIDGE}
    COMMENT "Assembling the resource package ${target}"
    VERBATIM)

  if(P_OBJECT)
    add_library(${target} OBJECT "${_generated}")
  else()
    add_library(${target} STATIC "${_generated}")
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

# Runs at the end of the top-level folder, when every folder has listed its files: the product's
# package beside bin/, with its binding quorel_resource_binding. Like every binding it is an object
# library: the bridge driver, which refers to it, links no binding itself, so a program's binding
# must be in its link wherever it stands on the link line.
function(_quorel_assemble_resource_package)
  get_property(_resources GLOBAL PROPERTY QUOREL_PACKAGE_RESOURCES)
  get_property(_depends GLOBAL PROPERTY QUOREL_PACKAGE_DEPENDS)
  quorel_resource_package(quorel_resource_binding OBJECT ROOT "${CMAKE_BINARY_DIR}" BRIDGE jxo-wexlo-gs-bridge
    RESOURCES ${_resources} DEPENDS ${_depends})
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quorel_assemble_resource_package)
