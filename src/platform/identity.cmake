target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/identity.cpp)
target_link_libraries(platform PUBLIC PkgConfig::GIO)
