# A small app module for the engine and host tests: it records what the engine handed it.
add_library(test_fake_app MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_app.cpp)
target_include_directories(test_fake_app PRIVATE ${CMAKE_SOURCE_DIR}/engine)
target_link_libraries(test_fake_app PRIVATE Qt6::Widgets)
set_target_properties(test_fake_app PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME "app"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakeapp/data)

foreach(t engine_test_engine host_test_host)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE quorvik_host_linux)
    add_dependencies(${t} test_fake_app quorvik)
    target_compile_definitions(${t} PRIVATE
      FAKE_APP_DATA_DIR="${CMAKE_BINARY_DIR}/tests/fakeapp/data"
      HOST_PROGRAM="$<TARGET_FILE:quorvik>"
      ENGINE_LIBRARY="$<TARGET_FILE:quorvik_engine>"
      PLUGIN_LIBRARY="$<TARGET_FILE:quorvik_secure_storage_plugin>")
  endif()
endforeach()
