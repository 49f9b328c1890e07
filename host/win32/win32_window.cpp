/*
 * Wraps a native top-level window in an object that handles its messages through virtual methods.
 * Create registers the shared window class once, scales the logical origin and size by the
 * monitor's DPI, and passes the object to CreateWindowExW. At WM_NCCREATE the window procedure
 * stores that object in the window's user data, so every later message goes to HandleMessage.
 * Destroy and WM_DESTROY both go through Destroy, and the class is unregistered once no object is
 * left.
 */
#include "win32_window.h"

#include "dark_title_bar.h"
#include "quorvik_engine.h"

namespace quorvik::host {

namespace {

// Counts constructed Win32Window objects, not native windows. The destructor lowers it before
// calling Destroy, so the last object's Destroy sees zero and unregisters the class.
int g_liveWindows = 0;
bool g_classRegistered = false;

HINSTANCE ProgramModule() { return GetModuleHandleW(nullptr); }

void RegisterWindowClass(WNDPROC procedure) {
  if (g_classRegistered) return;
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ProgramModule();
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kProgramIconResource));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = nullptr;  // the engine's view paints the whole client area
  windowClass.lpszClassName = kWindowClassName;
  g_classRegistered = RegisterClassW(&windowClass) != 0;
}

void UnregisterWindowClass() {
  if (!g_classRegistered) return;
  // Refused while a window of the class still exists (a destroy message in progress): the caller that
  // finishes the destruction tries again.
  if (UnregisterClassW(kWindowClassName, ProgramModule())) g_classRegistered = false;
}

// Scaled title bar and borders on Windows 10 1607 and later; older systems lack the function.
void EnableNonClientDpiScalingIfPresent(HWND window) {
  // LoadLibraryW adds a reference to User32, and FreeLibrary below releases it. The function
  // pointer is only called before that release.
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

}  // namespace

// Example at 150 % (dpi 144): 100 logical gives 14400 / 96 = 150, and -1 gives -144 / 96 = -1. The
// long long product keeps large values from overflowing int before the division.
int ScaleToDpi(int logical, unsigned dpi) {
  // Integer arithmetic: C++ division cuts toward zero, also for origins left of or above the main monitor.
  return static_cast<int>(static_cast<long long>(logical) * dpi / 96);
}

Win32Window::Win32Window() { ++g_liveWindows; }

Win32Window::~Win32Window() {
  --g_liveWindows;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  // A second Create first removes the earlier native window. OnDestroyed runs here even on the
  // first Create.
  Destroy();
  RegisterWindowClass(&Win32Window::WindowProcedure);

  const unsigned dpi = QuorvikGetDpiForMonitorAt(origin.x, origin.y);
  // The window style lacks WS_VISIBLE, so the window stays hidden until Show. Passing this lets
  // WindowProcedure set m_window before CreateWindowExW returns, so OnCreated can already use
  // Handle().
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, ScaleToDpi(origin.x, dpi),
                                ScaleToDpi(origin.y, dpi), ScaleToDpi(size.width, dpi), ScaleToDpi(size.height, dpi),
                                nullptr, nullptr, ProgramModule(), this);
  if (window == nullptr) return false;
  SetDarkTitleBar(window);
  return OnCreated();
}

void Win32Window::Show() {
  if (m_window != nullptr) ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::Destroy() {
  OnDestroyed();
  if (m_window != nullptr) {
    // The handle is cleared before DestroyWindow. The WM_DESTROY that DestroyWindow sends reenters
    // Destroy, which then finds no handle and does not destroy the window a second time.
    HWND window = m_window;
    m_window = nullptr;
    DestroyWindow(window);
  }
  m_child = nullptr;  // a child window goes with its parent
  if (g_liveWindows == 0) UnregisterWindowClass();
}

void Win32Window::AttachChildView(HWND content) {
  m_child = content;
  SetParent(content, m_window);
  const RECT area = ClientArea();
  MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  SetFocus(content);
}

RECT Win32Window::ClientArea() const {
  RECT area{};
  if (m_window != nullptr) GetClientRect(m_window, &area);
  return area;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* creation = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientDpiScalingIfPresent(window);
    self->m_window = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages sent before WM_NCCREATE find no stored object and get the default handling.
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY: {
      // Clearing the handle first keeps Destroy from calling DestroyWindow on a window already
      // being destroyed. OnDestroyed and the child reset still run.
      m_window = nullptr;
      Destroy();
      if (m_quitOnDestroy) PostQuitMessage(0);
      return 0;
    }
    case WM_DPICHANGED: {
      // The suggested rectangle is already in the new DPI. Applying it resizes the window, and the
      // resulting WM_SIZE resizes the child.
      if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SIZE: {
      if (m_child != nullptr) {
        const RECT area = ClientArea();
        MoveWindow(m_child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
      }
      return 0;
    }
    // Each activation hands the keyboard focus back to the child view.
    case WM_ACTIVATE:
      if (m_child != nullptr) SetFocus(m_child);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED: SetDarkTitleBar(window); return 0;
    default:
      // The window the message is for: the stored handle is already cleared once destruction has begun.
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace quorvik::host
