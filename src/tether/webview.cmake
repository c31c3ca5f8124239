add_library(tether STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/blocking_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/core_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/local_scheme.cpp
)
teliv_embed(tether ${CMAKE_CURRENT_LIST_DIR}/src/page_api.js tether::page_api_script)
teliv_embed(tether ${CMAKE_CURRENT_LIST_DIR}/src/channel.js tether::channel_script)
target_include_directories(tether PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(tether PUBLIC tether_base tether_acl weburl PkgConfig::GTK3 PkgConfig::WEBKIT asio)
