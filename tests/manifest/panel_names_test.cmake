# The panel names a configuration accepts and the names that follow from them.
#   cmake -DPANEL_MODULE=<cmake/Panel.cmake> -P panel_names_test.cmake
# Each case runs the module in a CMake process of its own, as a configuration would.
if(DEFINED TELIV_PANEL)
  include(${PANEL_MODULE})
  get_filename_component(icons ${TELIV_ICONS_DIR} NAME)
  get_filename_component(icons_parent ${TELIV_ICONS_DIR} DIRECTORY)
  get_filename_component(icons_panel ${icons_parent} NAME)
  message(NOTICE "${TELIV_SHELL_TARGET} ${TELIV_PANEL_IDENT} ${TELIV_ICONS_PANEL} ${icons_panel}/${icons}")
  return()
endif()

# name | what the module gives: "target ident icons-panel icons-folder", or "refused"
set(cases
  "vantoris|teliv-vantoris vantoris vantoris vantoris/desktop-icons"
  "remote-desktop|teliv-remote-desktop remote_desktop default default/desktop-icons"
  "dovrel-desktop|teliv-dovrel-desktop dovrel_desktop default default/desktop-icons"
  "a1-2b-c3|teliv-a1-2b-c3 a1_2b_c3 default default/desktop-icons"
  "x|teliv-x x default default/desktop-icons"
  "-remote|refused"
  "remote-|refused"
  "remote--desktop|refused"
  "Remote|refused"
  "remote_desktop|refused"
  "remote.desktop|refused"
  "remote/desktop|refused"
  "2remote|refused"
  "remote desktop|refused"
  "ربط|refused"
)
set(failures 0)
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} name)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${entry}" ${rest} -1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTELIV_PANEL=${name} -DPANEL_MODULE=${PANEL_MODULE} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${err}" err)
  if(code EQUAL 0)
    set(got "${err}")
  elseif(err MATCHES "TELIV_PANEL must be lower-case letters, digits and inner hyphens")
    set(got "refused")
  else()
    set(got "failed: ${err}")
  endif()
  if(NOT got STREQUAL expected)
    message(NOTICE "panel '${name}': expected '${expected}', got '${got}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} panel name case(s) failed")
endif()
