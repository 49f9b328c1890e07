# A shared library beside the host program; the app reaches its service through the engine's registry
# and needs only the public header.
add_library(quorvik_secure_storage_plugin SHARED
  ${CMAKE_CURRENT_LIST_DIR}/secure_storage_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/include/secure_storage_plugin.h)
target_include_directories(quorvik_secure_storage_plugin PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quorvik_secure_storage_plugin
  PUBLIC Qt6::Core
  PRIVATE quorvik_engine Qt6Keychain::Qt6Keychain)
set_target_properties(quorvik_secure_storage_plugin PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON BUILD_RPATH "$ORIGIN")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Asks the Secret Service whether its keyring is locked.
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  target_link_libraries(quorvik_secure_storage_plugin PRIVATE Qt6::DBus)
endif()
