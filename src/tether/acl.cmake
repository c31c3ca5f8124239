# Access control (manifests, capability resolution, the access check) and the parts of the
# compiled-in context that hold logic (assets, versions). Needs no window.
add_library(tether_acl STATIC
  ${CMAKE_CURRENT_LIST_DIR}/acl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_manifests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp)
target_link_libraries(tether_acl
  PUBLIC tether_base weburl
  PRIVATE PkgConfig::BROTLI)
