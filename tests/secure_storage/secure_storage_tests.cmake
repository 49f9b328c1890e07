# The real-keyring tests: each runs under a private session bus with a throw-away unlocked
# gnome-keyring (scripts/with-keyring), whoever starts CTest. They reach the keyring through the
# plug-in registered with a real engine, as the host does.
if(TARGET quorvik_secure_storage_plugin AND TARGET test_fake_app)
  set(_ss ${CMAKE_CURRENT_LIST_DIR})
  add_library(secure_storage_fixture STATIC ${_ss}/plugin_fixture.cpp ${_ss}/plugin_fixture.h)
  target_include_directories(secure_storage_fixture PUBLIC ${_ss})
  target_link_libraries(secure_storage_fixture PUBLIC quorvik_auth quorvik_engine quorvik_secure_storage_plugin)
  target_compile_definitions(secure_storage_fixture PRIVATE
    FAKE_APP_DATA_DIR="${CMAKE_BINARY_DIR}/tests/fakeapp/data")
  add_dependencies(secure_storage_fixture test_fake_app)

  add_executable(secure_storage_probe ${_ss}/secure_storage_probe.cpp)
  target_link_libraries(secure_storage_probe PRIVATE secure_storage_fixture quorvik_test_support)

  add_executable(secure_storage_keyring_test ${_ss}/keyring_test.cpp)
  set_target_properties(secure_storage_keyring_test PROPERTIES AUTOMOC ON)
  target_link_libraries(secure_storage_keyring_test PRIVATE secure_storage_fixture quorvik_test_support)
  target_compile_definitions(secure_storage_keyring_test PRIVATE
    PROBE_PROGRAM="$<TARGET_FILE:secure_storage_probe>")
  add_dependencies(secure_storage_keyring_test secure_storage_probe)

  set_target_properties(secure_storage_probe secure_storage_keyring_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME secure_storage.keyring
    # No display: a locked keyring's unlock prompt must fail at once, never open on a desktop.
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/scripts/with-keyring
            $<TARGET_FILE:secure_storage_keyring_test>)
  set_tests_properties(secure_storage.keyring PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

