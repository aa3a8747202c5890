# Builds one function of a Metal stand-in library (cmake -P, called by quorel_metal_library): GLSL to
# SPIR-V with glslangValidator, then spirv-val. A failure stops the build with the function's name
# and the tool's own lines. DEFINES holds the -D options separated by '|'.
string(REPLACE "|" ";" _defines "${DEFINES}")
execute_process(
  COMMAND "${GLSLANG}" -V --target-env vulkan1.1 -S "${STAGE}" ${_defines} --quiet "-I${INCLUDE}"
          --depfile "${OUTPUT}.d" -o "${OUTPUT}" "${SOURCE}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Shader function ${NAME} does not compile (${SOURCE}):\n${_out}")
endif()
execute_process(COMMAND "${SPIRV_VAL}" --target-env vulkan1.1 "${OUTPUT}"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Shader function ${NAME} is not valid SPIR-V (${SOURCE}):\n${_out}")
endif()
