# The built bridge library holds the full-screen interface itself, not only the entry points that
# reach it through the table its unit installs: without the unit, starting the interface fails.
# Run as: cmake -DNM=... -DLIBRARY=... -P fullscreen_ui_linked.cmake
execute_process(COMMAND "${NM}" -C "${LIBRARY}" OUTPUT_VARIABLE _symbols ERROR_VARIABLE _error RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${_error}")
endif()
foreach(_symbol IN ITEMS "FullscreenUI::Initialize()" "FullscreenUI::InitializeInterface()" "FullscreenUI::RenderFrame()")
  string(FIND "${_symbols}" " ${_symbol}\n" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} does not define ${_symbol}")
  endif()
endforeach()
