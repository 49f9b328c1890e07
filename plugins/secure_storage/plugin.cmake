# A shared library beside the host program; the app reaches its service through the engine's registry
# and needs only the public header.
add_library(quorvik_secure_storage_plugin SHARED
  ${CMAKE_CURRENT_LIST_DIR}/secure_storage_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keychain_backend.h
  ${CMAKE_CURRENT_LIST_DIR}/include/secure_storage_plugin.h)
target_include_directories(quorvik_secure_storage_plugin PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quorvik_secure_storage_plugin
  PUBLIC Qt6::Core
  PRIVATE quorvik_engine)

set_target_properties(quorvik_secure_storage_plugin PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON BUILD_RPATH "$ORIGIN")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(quorvik_secure_storage_plugin PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keychain_backend.cpp)
  target_link_libraries(quorvik_secure_storage_plugin PRIVATE Qt6Keychain::Qt6Keychain)
else()
  # qtkeychain and the desktop libraries it loads, in a library of its own beside the plug-in, which
  # loads it on first use; it is built with the plug-in, so anything that runs the plug-in finds it.
  add_library(quorvik_secure_storage_keychain SHARED
    ${CMAKE_CURRENT_LIST_DIR}/keychain_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keychain_backend.h)
  target_include_directories(quorvik_secure_storage_keychain PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(quorvik_secure_storage_keychain PRIVATE Qt6::Core Qt6Keychain::Qt6Keychain)
  set_target_properties(quorvik_secure_storage_keychain PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(quorvik_secure_storage_plugin quorvik_secure_storage_keychain)
  target_sources(quorvik_secure_storage_plugin PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/plugin_libraries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_libraries.h)
  target_link_libraries(quorvik_secure_storage_plugin PRIVATE ${CMAKE_DL_LIBS})
  # The Secret Service over D-Bus, for the keyring's locked state.
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  target_link_libraries(quorvik_secure_storage_keychain PRIVATE Qt6::DBus)
endif()
