# The panel this configuration builds a shell for, and the names that follow from it.
#   TELIV_SHELL_TARGET   the executable, teliv-<panel>
#   TELIV_PANEL_IDENT    the panel in identifier form (hyphens as underscores)
#   TELIV_ICONS_PANEL    the folder of manifest/panels whose icons the shell carries: the panel's
#                        own, or "default" for a panel that has none
# Panel names are the platform's: lower-case letters and digits with inner hyphens, beginning
# with a letter (the name ends the application identifier, whose pieces cannot begin with a digit).
if(NOT TELIV_PANEL MATCHES "^[a-z][a-z0-9]*(-[a-z0-9]+)*$")
  message(FATAL_ERROR "TELIV_PANEL must be lower-case letters, digits and inner hyphens, "
                      "beginning with a letter: '${TELIV_PANEL}'")
endif()
set(TELIV_SHELL_TARGET "teliv-${TELIV_PANEL}")
string(REPLACE "-" "_" TELIV_PANEL_IDENT "${TELIV_PANEL}")
set(panels_dir ${CMAKE_CURRENT_LIST_DIR}/../manifest/panels)
if(IS_DIRECTORY ${panels_dir}/${TELIV_PANEL}/desktop-icons)
  set(TELIV_ICONS_PANEL "${TELIV_PANEL}")
else()
  set(TELIV_ICONS_PANEL "default")
endif()
get_filename_component(TELIV_ICONS_DIR ${panels_dir}/${TELIV_ICONS_PANEL}/desktop-icons ABSOLUTE)
