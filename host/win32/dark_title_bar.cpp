/*
 * Sets the dark title bar through a replaceable setter that defaults to DwmSetWindowAttribute. The
 * newer attribute is tried first, and the older one only when that call fails.
 */
#include "dark_title_bar.h"

#include <dwmapi.h>

namespace quorvik::host {

namespace {
WindowAttributeSetter g_setter = &DwmSetWindowAttribute;
}  // namespace

void SetWindowAttributeSetter(WindowAttributeSetter setter) {
  g_setter = setter != nullptr ? setter : &DwmSetWindowAttribute;
}

void SetDarkTitleBar(HWND window) {
  const BOOL dark = TRUE;
  if (SUCCEEDED(g_setter(window, kDarkTitleBarAttribute, &dark, sizeof(dark)))) return;
  g_setter(window, kDarkTitleBarAttributeBefore20H1, &dark, sizeof(dark));
}

}  // namespace quorvik::host
