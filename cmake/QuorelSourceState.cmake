# Run at every build (cmake -P): writes OUT, a source with the main program's "source-clean" constant,
# and rewrites it only when the value changes, so that an unchanged checkout relinks nothing.
#   -DGIT=<git> -DSOURCE=<source root> -DFORCED=<"", yes or no> -DOUT=<file>
set(_clean "no")
if(FORCED STREQUAL "yes" OR FORCED STREQUAL "no")
  set(_clean "${FORCED}")
elseif(GIT)
  # Clean: a git checkout without a change to its tracked files and without untracked files that are
  # not ignored. No optional locks: a build never holds up the user's own git commands.
  execute_process(COMMAND "${GIT}" --no-optional-locks status --porcelain
    WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE _status RESULT_VARIABLE _res ERROR_QUIET)
  if(_res EQUAL 0 AND _status STREQUAL "")
    set(_clean "yes")
  endif()
endif()
set(_text "// Generated at build time: whether the checkout had no changes when the program was built.
#include \"runtime/ps2_build_constants.h\"

namespace jxo::product::build {

extern const char kSourceClean[] = \"${_clean}\";

} // namespace jxo::product::build
")
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUT}" "${_text}")
endif()
