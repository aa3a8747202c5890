# quorel_metal_library(TARGET OUTPUT MANIFEST): compiles the functions a manifest lists from GLSL to
# SPIR-V (glslangValidator for Vulkan 1.1, so SPIR-V 1.3), validates each module with spirv-val and
# packs them into one shader library file of the Metal stand-in.
#
# A manifest line is "NAME STAGE SOURCE [entry=FUNCTION] [-DMACRO[=VALUE]...]": STAGE is vert, frag or
# comp; SOURCE is relative to the manifest; entry=FUNCTION builds that function of the source as the
# entry point (-DFUNCTION=main); '#' starts a comment. Sources may include the stand-in's shared
# headers of platform/metal/shaders by name.
find_program(QUOREL_GLSLANG glslangValidator REQUIRED)
find_program(QUOREL_SPIRV_VAL spirv-val REQUIRED)

function(quorel_metal_library target)
  cmake_parse_arguments(L "" "OUTPUT;MANIFEST" "" ${ARGN})
  get_filename_component(_include "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../platform/metal/shaders" ABSOLUTE)
  get_filename_component(_dir "${L_MANIFEST}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${L_MANIFEST}")
  file(STRINGS "${L_MANIFEST}" _lines)
  set(_spv_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.spv")
  file(MAKE_DIRECTORY "${_spv_dir}")
  set(_pack_args "")
  set(_modules "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*$" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    separate_arguments(_f UNIX_COMMAND "${_line}")
    list(LENGTH _f _n)
    if(_n LESS 3)
      message(FATAL_ERROR "${L_MANIFEST}: '${_line}' needs NAME STAGE SOURCE")
    endif()
    list(GET _f 0 _name)
    list(GET _f 1 _stage)
    list(GET _f 2 _source)
    list(SUBLIST _f 3 -1 _rest)
    if(NOT _stage MATCHES "^(vert|frag|comp)$")
      message(FATAL_ERROR "${L_MANIFEST}: ${_name} has stage '${_stage}', not vert, frag or comp")
    endif()
    set(_defines "")
    foreach(_opt IN LISTS _rest)
      if(_opt MATCHES "^entry=(.+)$")
        list(APPEND _defines "-D${CMAKE_MATCH_1}=main")
      elseif(_opt MATCHES "^-D")
        list(APPEND _defines "${_opt}")
      else()
        message(FATAL_ERROR "${L_MANIFEST}: ${_name} has an unknown option '${_opt}'")
      endif()
    endforeach()
    set(_spv "${_spv_dir}/${_name}.spv")
    add_custom_command(OUTPUT "${_spv}"
      COMMAND "${QUOREL_GLSLANG}" -V --target-env vulkan1.1 -S ${_stage} ${_defines} --quiet
              "-I${_include}"
              --depfile "${_spv}.d" -o "${_spv}" "${_dir}/${_source}"
      COMMAND "${QUOREL_SPIRV_VAL}" --target-env vulkan1.1 "${_spv}"
      DEPENDS "${_dir}/${_source}" "${L_MANIFEST}"
      DEPFILE "${_spv}.d"
      COMMENT "SPIR-V ${_name}"
      VERBATIM)
    list(APPEND _modules "${_spv}")
    list(APPEND _pack_args "${_name}=${_spv}")
  endforeach()
  add_custom_command(OUTPUT "${L_OUTPUT}"
    COMMAND jxo_metallib_pack "${L_OUTPUT}" ${_pack_args}
    DEPENDS ${_modules} jxo_metallib_pack
    COMMENT "Shader library ${L_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${L_OUTPUT}")
endfunction()
