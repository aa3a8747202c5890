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

# Runs at the end of the top-level folder, when every folder has listed its files.
function(_quorel_assemble_resource_package)
  set(QUOREL_PACKAGE_ROOT "${CMAKE_BINARY_DIR}")
  # The bridge keeps its inventory name on every host; the file is whatever shared object the
  # platform builds.
  set(QUOREL_PACKAGE_BRIDGE_NAME "libjxo-wexlo-gs-bridge.dylib")
  set(_quorel_package_assembler "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AssembleResourcePackage.cmake")
  get_property(_resources GLOBAL PROPERTY QUOREL_PACKAGE_RESOURCES)
  get_property(_depends GLOBAL PROPERTY QUOREL_PACKAGE_DEPENDS)

  set(_dir "${CMAKE_BINARY_DIR}/resource-package")
  set(_manifest_lines "${QUOREL_PACKAGE_BRIDGE_NAME}|$<TARGET_FILE:jxo-wexlo-gs-bridge>")
  set(_files "$<TARGET_FILE:jxo-wexlo-gs-bridge>")
  foreach(_entry IN LISTS _resources)
    string(REPLACE "|" ";" _pair "${_entry}")
    list(GET _pair 1 _file)
    list(APPEND _manifest_lines "${_entry}")
    list(APPEND _files "${_file}")
  endforeach()
  list(JOIN _manifest_lines "\n" _manifest)
  file(GENERATE OUTPUT "${_dir}/manifest.txt" CONTENT "${_manifest}\n")

  set(_generated "${_dir}/jxo_resource_package_inventory.cpp")
  set(_identity "${QUOREL_PACKAGE_ROOT}/.jxo-resource-packages/current/identity")
  find_program(QUOREL_FLOCK flock)
  set(_locked)
  if(QUOREL_FLOCK)
    # Hold the lease file exclusively while "current" is replaced, as an installer would.
    set(_locked "${QUOREL_FLOCK}" "${QUOREL_PACKAGE_ROOT}/.jxo-resource-package.lock")
  endif()
  add_custom_command(
    OUTPUT "${_generated}" "${_identity}"
    COMMAND ${_locked} "${CMAKE_COMMAND}"
            "-DROOT=${QUOREL_PACKAGE_ROOT}"
            "-DMANIFEST=${_dir}/manifest.txt"
            "-DBRIDGE=${QUOREL_PACKAGE_BRIDGE_NAME}"
            "-DOUTPUT=${_generated}"
            -P "${_quorel_package_assembler}"
    DEPENDS ${_files} ${_depends} "${_dir}/manifest.txt" "${_quorel_package_assembler}" jxo-wexlo-gs-bridge
    COMMENT "Assembling the resource package"
    VERBATIM)

  add_library(quorel_resource_binding STATIC "${_generated}")
  target_include_directories(quorel_resource_binding PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quorel_assemble_resource_package)
