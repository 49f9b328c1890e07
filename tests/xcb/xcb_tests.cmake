# The client's dialogs, sheets and menus on a real X display: one program, run on a fresh Xvfb display
# without a window manager and again under one (scripts/xvfb-test), in the plain and the sanitizer build.
add_executable(xcb_surfaces ${CMAKE_CURRENT_LIST_DIR}/xcb_surfaces.cpp)
set_target_properties(xcb_surfaces PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(xcb_surfaces PRIVATE quorvik_test_support quorvik_engine)
foreach(mode IN ITEMS bare wm)
  if(mode STREQUAL "wm")
    set(_wm --wm)
  else()
    set(_wm)
  endif()
  add_test(NAME xcb.surfaces_${mode}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/xvfb-test ${_wm} $<TARGET_FILE:xcb_surfaces>)
  set_tests_properties(xcb.surfaces_${mode} PROPERTIES TIMEOUT 300)
endforeach()

# Writes the display to a PNG once it has settled: the pictures of the real client (scripts/screenshots).
add_executable(xcb_screen_grab ${CMAKE_CURRENT_LIST_DIR}/screen_grab.cpp)
set_target_properties(xcb_screen_grab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(xcb_screen_grab PRIVATE Qt6::Gui)
