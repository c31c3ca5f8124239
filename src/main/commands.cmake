# The download, installer-bridge, self-update and remote-desktop commands of the dispatch.
target_sources(shell_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/transfer_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_commands.cpp
)
target_link_libraries(shell_app PRIVATE teliv_transfer teliv_dovrel teliv_remote)
