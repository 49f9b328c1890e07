// A top-level window of the host program: class registration, DPI-scaled creation, the dark title bar and
// the base message table. EngineWindow builds the main window on it.
#pragma once

#include <windows.h>

#include <string>

namespace quorvik::host {

// The window class every Win32Window uses; registered at the first Create, unregistered with the last object.
inline constexpr wchar_t kWindowClassName[] = L"HOST_RUNNER_WIN32_WINDOW";
// The program's icon group (the class icon too).
inline constexpr int kProgramIconResource = 101;

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

// A logical value in physical pixels at a DPI (96 is 100 %), cut toward zero.
int ScaleToDpi(int logical, unsigned dpi);

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window hidden, at the origin and of the size (frame included) in logical pixels,
  // scaled by the DPI of the monitor nearest to the origin. Gives OnCreated's answer, or false when the
  // window cannot be created.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);
  // Shows the window in its normal state.
  void Show();
  // OnDestroyed, then the native window goes; the class is unregistered when no object is left.
  void Destroy();
  // Makes a window the child covering the client area and gives it the keyboard focus.
  void AttachChildView(HWND content);
  RECT ClientArea() const;
  // When set, the destruction of the native window ends the message loop.
  void SetQuitOnDestroy(bool quitOnDestroy) { m_quitOnDestroy = quitOnDestroy; }

  HWND Handle() const { return m_window; }
  HWND ChildView() const { return m_child; }

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool OnCreated() { return true; }
  virtual void OnDestroyed() {}

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  HWND m_window = nullptr;
  HWND m_child = nullptr;
  bool m_quitOnDestroy = false;
};

}  // namespace quorvik::host
