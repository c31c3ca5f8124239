# Chunked downloads into the temporary folder, their slots, and the self-update install.
find_package(OpenSSL REQUIRED)

add_library(teliv_transfer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transfer/codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer/signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer/update_install.cpp
)
target_include_directories(teliv_transfer PUBLIC ${CMAKE_CURRENT_LIST_DIR}/transfer/include)
target_link_libraries(teliv_transfer
  PUBLIC tether_base build_config nlohmann_json::nlohmann_json
  PRIVATE platform OpenSSL::Crypto Threads::Threads)
