# Pure pieces, testable without a window.
add_library(shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/start_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/init_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/args.cpp
)
target_include_directories(shell_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(shell_core PUBLIC weburl tether_base platform build_config PkgConfig::GIO)

# The shell on the framework layer.
add_library(shell_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/own_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/offline_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
)
target_link_libraries(shell_app PUBLIC shell_core tether app_manifest bridge_scripts signin_cli)

# teliv-<panel>: one shell per panel from the same sources.
add_executable(${TELIV_SHELL_TARGET} ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(${TELIV_SHELL_TARGET} PRIVATE shell_app)
include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/signin.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/commands.cmake)
