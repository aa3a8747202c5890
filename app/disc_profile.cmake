# The supported disc's profile as C++: nine "NAME SIZE SHA256" lines, in the order of
# quorel_disc_profile_names, turned into the rows of disc_profile.cpp.in.
#
# Included by app/CMakeLists.txt for a table given at configure time (QUOREL_DISC_PROFILE), and run
# as a script at build time for the demo game's table, which exists only once the demo disc is made:
#
#   cmake -DTABLE=FILE -DTEMPLATE=disc_profile.cpp.in -DOUT=disc_profile.cpp -P disc_profile.cmake
set(quorel_disc_profile_names IOPRP15.IMG MCMAN.IRX MCSERV.IRX PADMAN.IRX K4.ALL KSPU2DRV.IRX SIO2MAN.IRX SLUS_907.31
    SYSTEM.CNF)

# Sets OUT_VAR to the C++ rows of TABLE; stops the configure (or the build step) on a malformed table.
function(quorel_disc_profile_rows table out_var)
  if(NOT EXISTS "${table}")
    message(FATAL_ERROR "QUOREL_DISC_PROFILE: no file ${table}")
  endif()
  file(STRINGS "${table}" _lines)
  list(FILTER _lines EXCLUDE REGEX "^[ \t]*$")
  list(LENGTH _lines _count)
  if(NOT _count EQUAL 9)
    message(FATAL_ERROR "QUOREL_DISC_PROFILE: ${_count} lines; nine are needed (${quorel_disc_profile_names})")
  endif()
  set(_rows "")
  foreach(_i RANGE 8)
    list(GET _lines ${_i} _line)
    list(GET quorel_disc_profile_names ${_i} _name)
    if(NOT _line MATCHES "^([^ \t]+)[ \t]+([0-9]+)[ \t]+([0-9a-f]+)[ \t]*$")
      message(FATAL_ERROR "QUOREL_DISC_PROFILE line ${_i}: expected NAME SIZE SHA256, got '${_line}'")
    endif()
    set(_n "${CMAKE_MATCH_1}")
    set(_size "${CMAKE_MATCH_2}")
    set(_sha "${CMAKE_MATCH_3}")
    string(LENGTH "${_sha}" _shaLength)
    string(LENGTH "${_size}" _sizeLength)
    if(NOT _n STREQUAL _name OR NOT _shaLength EQUAL 64 OR _sizeLength GREATER 10)
      message(FATAL_ERROR "QUOREL_DISC_PROFILE line ${_i}: expected ${_name}, a size and 64 lower-case hex digits, got '${_line}'")
    endif()
    string(APPEND _rows "        {\"${_name}\", ${_size}u, \"${_sha}\"},\n")
  endforeach()
  set(${out_var} "${_rows}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND TABLE)
  quorel_disc_profile_rows("${TABLE}" QUOREL_DISC_PROFILE_ROWS)
  set(QUOREL_DISC_PROFILE_SOURCE "the demo game's disc, ${TABLE}")
  configure_file("${TEMPLATE}" "${OUT}" @ONLY)
endif()
