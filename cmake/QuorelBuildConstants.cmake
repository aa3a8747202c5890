# The build identifiers the game process prints at start-up (with whether the checkout was clean) and
# the digest of the one boot executable it accepts. Empty revisions mean "this checkout's HEAD" (40 zeros outside a git checkout); the build
# configures again whenever HEAD moves. An empty digest means the SHA-256 of the demo game's boot
# executable, generated at build time.

set(QUOREL_SOURCE_REVISION "" CACHE STRING "Source revision of the main program (40 hex digits; empty: git HEAD)")
set(QUOREL_BRIDGE_REVISION "" CACHE STRING "Source revision of the bridge library (40 hex digits; empty: git HEAD)")
set(QUOREL_RECOMPILER_IDENTITY "JXO d52-compatible Ombrive producer v2" CACHE STRING "Identity of the recompiler that produced the translated code")
set(QUOREL_RECOMPILER_REVISION "0000000000000000000000000000000000000000" CACHE STRING "Revision of the recompiler (40 hex digits)")
set(QUOREL_RECOMPILER_TREE "0000000000000000000000000000000000000000" CACHE STRING "Tree identifier of the recompiler (40 hex digits)")
set(QUOREL_RECOMPILER_UPSTREAM_BASE "0000000000000000000000000000000000000000" CACHE STRING "Upstream revision the recompiler is based on (40 hex digits)")
set(QUOREL_SOURCE_CLEAN "" CACHE STRING "Whether the sources are a checkout without changes (yes or no; empty: git status at each build)")
if(NOT QUOREL_SOURCE_CLEAN MATCHES "^(|yes|no)$")
  message(FATAL_ERROR "QUOREL_SOURCE_CLEAN must be yes, no or empty, not '${QUOREL_SOURCE_CLEAN}'")
endif()
set(QUOREL_EXPECTED_BOOT_ELF_SHA256 "" CACHE STRING "SHA-256 of the accepted boot executable (64 lowercase hex digits; empty: the demo game's)")

set(_quorel_head "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE _out RESULT_VARIABLE _res OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_res EQUAL 0 AND _out MATCHES "^[0-9a-f]+$")
    string(LENGTH "${_out}" _len)
    if(_len EQUAL 40)
      set(_quorel_head "${_out}")
    endif()
  endif()
  # Configure again whenever HEAD moves, so an incremental build never prints a stale revision.
  foreach(_ref HEAD packed-refs)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path "${_ref}"
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _path RESULT_VARIABLE _res
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_res EQUAL 0)
      list(APPEND _quorel_git_files "${_path}")
    endif()
  endforeach()
  execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _branch RESULT_VARIABLE _res
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_res EQUAL 0)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path "${_branch}"
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _path RESULT_VARIABLE _res
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_res EQUAL 0)
      list(APPEND _quorel_git_files "${_path}")
    endif()
  endif()
  foreach(_file IN LISTS _quorel_git_files)
    if(NOT IS_ABSOLUTE "${_file}")
      set(_file "${CMAKE_SOURCE_DIR}/${_file}")
    endif()
    if(EXISTS "${_file}")
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
    endif()
  endforeach()
endif()

function(_quorel_revision out value name)
  if(value STREQUAL "")
    set(value "${_quorel_head}")
  endif()
  string(LENGTH "${value}" _len)
  if(NOT value MATCHES "^[0-9a-f]+$" OR NOT _len EQUAL 40)
    message(FATAL_ERROR "${name} must be 40 lowercase hexadecimal digits, not '${value}'")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

_quorel_revision(QUOREL_BUILD_SOURCE_REVISION "${QUOREL_SOURCE_REVISION}" QUOREL_SOURCE_REVISION)
_quorel_revision(QUOREL_BUILD_BRIDGE_REVISION "${QUOREL_BRIDGE_REVISION}" QUOREL_BRIDGE_REVISION)
_quorel_revision(QUOREL_BUILD_RECOMPILER_REVISION "${QUOREL_RECOMPILER_REVISION}" QUOREL_RECOMPILER_REVISION)
_quorel_revision(QUOREL_BUILD_RECOMPILER_TREE "${QUOREL_RECOMPILER_TREE}" QUOREL_RECOMPILER_TREE)
_quorel_revision(QUOREL_BUILD_RECOMPILER_UPSTREAM_BASE "${QUOREL_RECOMPILER_UPSTREAM_BASE}" QUOREL_RECOMPILER_UPSTREAM_BASE)

if(QUOREL_EXPECTED_BOOT_ELF_SHA256 STREQUAL "")
  set(QUOREL_BUILD_DIGEST_FROM_DEMO 1)
  set(QUOREL_BUILD_EXPECTED_SHA256 "")
else()
  string(LENGTH "${QUOREL_EXPECTED_BOOT_ELF_SHA256}" _len)
  if(NOT QUOREL_EXPECTED_BOOT_ELF_SHA256 MATCHES "^[0-9a-f]+$" OR NOT _len EQUAL 64)
    message(FATAL_ERROR "QUOREL_EXPECTED_BOOT_ELF_SHA256 must be 64 lowercase hexadecimal digits")
  endif()
  set(QUOREL_BUILD_DIGEST_FROM_DEMO 0)
  set(QUOREL_BUILD_EXPECTED_SHA256 "${QUOREL_EXPECTED_BOOT_ELF_SHA256}")
endif()

# The constants as one generated source of the game process's entry.
configure_file("${CMAKE_SOURCE_DIR}/runtime/ps2_build_constants.cpp.in"
  "${CMAKE_BINARY_DIR}/generated/ps2_build_constants.cpp" @ONLY)
# Whether the checkout is clean can change without HEAD moving, so it is looked at in every build.
set(_quorel_git "")
if(GIT_FOUND)
  set(_quorel_git "${GIT_EXECUTABLE}")
endif()
add_custom_target(quorel_source_state ALL
  COMMAND "${CMAKE_COMMAND}" "-DGIT=${_quorel_git}" "-DSOURCE=${CMAKE_SOURCE_DIR}" "-DFORCED=${QUOREL_SOURCE_CLEAN}"
          "-DOUT=${CMAKE_BINARY_DIR}/generated/ps2_source_state.cpp" -P "${CMAKE_SOURCE_DIR}/cmake/QuorelSourceState.cmake"
  BYPRODUCTS "${CMAKE_BINARY_DIR}/generated/ps2_source_state.cpp"
  COMMENT "" VERBATIM)
set(QUOREL_BUILD_CONSTANTS_SOURCE "${CMAKE_BINARY_DIR}/generated/ps2_build_constants.cpp"
  "${CMAKE_BINARY_DIR}/generated/ps2_source_state.cpp")
