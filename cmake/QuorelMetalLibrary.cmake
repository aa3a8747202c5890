# quorel_metal_library(TARGET OUTPUT MANIFEST manifest...): compiles the functions the manifests list
# from GLSL to SPIR-V (glslangValidator for Vulkan 1.1, so SPIR-V 1.3), validates each module with
# spirv-val and packs them all into one shader library file of the Metal stand-in. A function that
# does not compile or validate stops the build with a line naming it; so does a name listed twice.
#
# A manifest line is "NAME STAGE SOURCE [entry=FUNCTION] [-DMACRO[=VALUE]...]": STAGE is vert, frag or
# comp; SOURCE is relative to the manifest; entry=FUNCTION builds that function of the source as the
# entry point (-DFUNCTION=main); '#' starts a comment. Sources may include the stand-in's shared
# headers of platform/metal/shaders by name.
find_program(QUOREL_GLSLANG glslangValidator REQUIRED)
find_program(QUOREL_SPIRV_VAL spirv-val REQUIRED)

function(quorel_metal_library target)
  cmake_parse_arguments(L "" "OUTPUT" "MANIFEST" ${ARGN})
  get_filename_component(_include "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../platform/metal/shaders" ABSOLUTE)
  set(_spv_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.spv")
  file(MAKE_DIRECTORY "${_spv_dir}")
  set(_pack_args "")
  set(_modules "")
  set(_names "")
  set(_compile_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuorelShaderFunction.cmake")
  foreach(_manifest IN LISTS L_MANIFEST)
    get_filename_component(_dir "${_manifest}" DIRECTORY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_manifest}")
    file(STRINGS "${_manifest}" _lines)
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "#.*$" "" _line "${_line}")
      string(STRIP "${_line}" _line)
      if(_line STREQUAL "")
        continue()
      endif()
      separate_arguments(_f UNIX_COMMAND "${_line}")
      list(LENGTH _f _n)
      if(_n LESS 3)
        message(FATAL_ERROR "${_manifest}: '${_line}' needs NAME STAGE SOURCE")
      endif()
      list(GET _f 0 _name)
      list(GET _f 1 _stage)
      list(GET _f 2 _source)
      list(SUBLIST _f 3 -1 _rest)
      if(NOT _stage MATCHES "^(vert|frag|comp)$")
        message(FATAL_ERROR "${_manifest}: ${_name} has stage '${_stage}', not vert, frag or comp")
      endif()
      if(_name IN_LIST _names)
        message(FATAL_ERROR "${_manifest}: ${_name} is already in the library ${L_OUTPUT}")
      endif()
      list(APPEND _names "${_name}")
      set(_defines "")
      foreach(_opt IN LISTS _rest)
        if(_opt MATCHES "^entry=(.+)$")
          list(APPEND _defines "-D${CMAKE_MATCH_1}=main")
        elseif(_opt MATCHES "^-D")
          list(APPEND _defines "${_opt}")
        else()
          message(FATAL_ERROR "${_manifest}: ${_name} has an unknown option '${_opt}'")
        endif()
      endforeach()
      set(_spv "${_spv_dir}/${_name}.spv")
      string(REPLACE ";" "|" _defines "${_defines}")
      add_custom_command(OUTPUT "${_spv}"
        COMMAND "${CMAKE_COMMAND}" "-DNAME=${_name}" "-DSTAGE=${_stage}" "-DDEFINES=${_defines}"
                "-DINCLUDE=${_include}" "-DSOURCE=${_dir}/${_source}" "-DOUTPUT=${_spv}"
                "-DGLSLANG=${QUOREL_GLSLANG}" "-DSPIRV_VAL=${QUOREL_SPIRV_VAL}" -P "${_compile_script}"
        DEPENDS "${_dir}/${_source}" "${_manifest}" "${_compile_script}"
        DEPFILE "${_spv}.d"
        COMMENT "SPIR-V ${_name}"
        VERBATIM)
      list(APPEND _modules "${_spv}")
      list(APPEND _pack_args "${_name}=${_spv}")
    endforeach()
  endforeach()
  add_custom_command(OUTPUT "${L_OUTPUT}"
    COMMAND jxo_metallib_pack "${L_OUTPUT}" ${_pack_args}
    DEPENDS ${_modules} jxo_metallib_pack
    COMMENT "Shader library ${L_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${L_OUTPUT}")
endfunction()
