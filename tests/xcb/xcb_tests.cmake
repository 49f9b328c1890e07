# What only a real X display shows: each program runs on a fresh Xvfb display without a window manager
# and again under one (scripts/xvfb-test), in the plain and the sanitizer build.
function(quorvik_xcb_test name source)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE quorvik_test_support ${ARGN})
  string(REPLACE "xcb_" "" short ${name})
  add_test(NAME xcb.${short}_bare COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/xvfb-test $<TARGET_FILE:${name}>)
  add_test(NAME xcb.${short}_wm COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/xvfb-test --wm $<TARGET_FILE:${name}>)
  set_tests_properties(xcb.${short}_bare xcb.${short}_wm PROPERTIES TIMEOUT 300)
endfunction()

# The client's dialogs, sheets and menus.
quorvik_xcb_test(xcb_surfaces xcb_surfaces.cpp quorvik_engine)
# The assistant tab fed a streamed turn: what it shows at every step.
quorvik_xcb_test(xcb_assistant xcb_assistant.cpp)

# Writes the display to a PNG once it has settled: the pictures of the real client (scripts/screenshots).
add_executable(xcb_screen_grab ${CMAKE_CURRENT_LIST_DIR}/screen_grab.cpp)
set_target_properties(xcb_screen_grab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(xcb_screen_grab PRIVATE Qt6::Gui)
