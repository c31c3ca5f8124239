# Speech and window commands. The rules and the speech engine runs need no window.
target_sources(shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/speech_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speech_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_rules.cpp
)
target_sources(shell_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/speech.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
)
