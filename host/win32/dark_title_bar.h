// The desktop window manager's dark title bar, set whatever the system's colour mode.
#pragma once

#include <windows.h>

namespace quorvik::host {

// The attribute that turns the title bar dark: 20 from Windows 10 20H1 on; the builds before it (1809 to
// 1909) refuse 20 and know the same switch as 19.
inline constexpr DWORD kDarkTitleBarAttribute = 20;
inline constexpr DWORD kDarkTitleBarAttributeBefore20H1 = 19;

using WindowAttributeSetter = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value, DWORD size);

// The function that sets a window attribute: DwmSetWindowAttribute, or a recorder in tests. Null restores
// the system's function.
void SetWindowAttributeSetter(WindowAttributeSetter setter);

// Sets the dark title bar on a window (a 4-byte TRUE), falling back to the older attribute when refused.
void SetDarkTitleBar(HWND window);

}  // namespace quorvik::host
