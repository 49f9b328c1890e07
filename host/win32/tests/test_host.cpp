// The Windows host under wine, against the stand-in engine: conversion, window creation and DPI, the
// message table, the first-frame show, class lifetime, the program's exit codes and its resources.
#include "console.h"
#include "dark_title_bar.h"
#include "engine_project.h"
#include "engine_window.h"
#include "harness.h"
#include "standin_engine_control.h"
#include "utf8_arguments.h"
#include "win32_window.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace quorvik::host;

namespace {

// Logical origin and size that every window test asks for; the rows below expect them scaled by
// the monitor DPI.
constexpr Point kOrigin{10, 10};
constexpr Size kSize{1280, 820};

// Window attribute calls, recorded instead of reaching the desktop window manager.
struct AttributeCall {
  HWND window;
  DWORD attribute;
  // The BOOL passed, or -1 when size is not that of a BOOL, in which case value is not read.
  BOOL value;
  DWORD size;
};
std::vector<AttributeCall> g_attributeCalls;
// When set, attribute 20 is refused, so the host's second attempt can be seen.
bool g_refuseAttribute20 = false;

// Installed through SetWindowAttributeSetter; it records the call before answering, so a refused
// call is still listed.
HRESULT WINAPI RecordAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  g_attributeCalls.push_back({window, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL*>(value) : -1, size});
  return g_refuseAttribute20 && attribute == 20 ? E_INVALIDARG : S_OK;
}

// Records attribute calls for as long as it lives.
struct AttributeRecorder {
  // Clears earlier recordings on construction and uninstalls the setter by passing null on
  // destruction, so calls do not carry over between tests.
  explicit AttributeRecorder(bool refuse20 = false) {
    g_attributeCalls.clear();
    g_refuseAttribute20 = refuse20;
    SetWindowAttributeSetter(&RecordAttribute);
  }
  ~AttributeRecorder() { SetWindowAttributeSetter(nullptr); }
};

// Lists, in call order, only calls on this window that turned an attribute on with a 4-byte BOOL,
// including refused ones.
std::vector<DWORD> AttributesSetOn(HWND window) {
  std::vector<DWORD> attributes;
  for (const auto& call : g_attributeCalls) {
    if (call.window == window && call.value == TRUE && call.size == 4) attributes.push_back(call.attribute);
  }
  return attributes;
}

// Dispatches what is queued, as the program's message loop would.
void PumpMessages() {
  MSG message;
  // Bounded to 100 messages, so a window that keeps posting to itself cannot hang the test.
  for (int round = 0; round < 100 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++round) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Takes a pending quit message off the queue; gives its exit code or -1 when there was none.
int TakeQuitMessage() {
  MSG message;
  // A quit message is only seen once nothing else is queued.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Messages in front of the quit message are dispatched, not dropped, so their effects still
    // happen.
    if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
    DispatchMessageW(&message);
  }
  return -1;
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

std::string ShowRect(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right - r.left) + " x " +
         std::to_string(r.bottom - r.top) + ")";
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The view's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT rect = WindowRect(child);
  // The RECT is read as its two corner POINTs and mapped from screen coordinates into the parent's
  // client coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Looks the class up in this module; it is false again once the last window object has gone.
bool ClassRegistered() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info) != 0;
}

// Every in-process window test builds the same project from a fixed data folder.
EngineProject TestProject() { return ProjectFromDataFolder(L"C:\\quorvik\\data"); }

}  // namespace

// An absent input is a null pointer, and any unpaired or reversed surrogate makes the whole result
// empty. Input over 32767 units is cut to that length first, so a pair in units 32766 and 32767
// survives (32765 + 2), while one that starts at unit 32767 is split and the result is empty.
TEST_CASE(wide_to_utf8_converts_strictly_and_cuts_at_32767_units) {
  struct Row {
    const char* name;
    std::wstring input;
    bool absent;
    std::string expected;
  };
  const std::wstring pair = L"\xD83D\xDE00";  // U+1F600
  const std::string pairUtf8 = "\xF0\x9F\x98\x80";
  const Row rows[] = {
      {"absent", L"", true, ""},
      {"empty", L"", false, ""},
      {"ascii", L"--flag=1", false, "--flag=1"},
      {"chinese", L"\x670D\x52A1\x5668", false, "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8"},
      {"surrogate pair", L"a" + pair + L"b", false, "a" + pairUtf8 + "b"},
      {"unpaired high surrogate", L"ok\xD800", false, ""},
      {"unpaired low surrogate", L"\xDC00ok", false, ""},
      {"reversed pair", L"\xDE00\xD83D", false, ""},
      {"longer than the limit", std::wstring(40000, L'x'), false, std::string(32767, 'x')},
      {"pair ends exactly at the limit", std::wstring(32765, L'x') + pair + L"tail", false,
       std::string(32765, 'x') + pairUtf8},
      {"cut splits a pair", std::wstring(32766, L'x') + pair, false, ""},
  };
  for (const Row& row : rows) {
    harness::Scope scope(row.name);
    CHECK_EQ(WideToUtf8(row.absent ? nullptr : row.input.c_str()), row.expected);
  }
}

// The program name, quoted or not, is dropped; an argument that cannot be converted, or an empty
// quoted one, becomes an empty string in its place, so later arguments keep their positions.
TEST_CASE(command_line_arguments_leave_out_the_program_and_keep_places) {
  struct Row {
    const char* name;
    std::wstring commandLine;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"program only", L"quorvik.exe", {}},
      {"quoted program path with spaces",
       L"\"C:\\Program Files\\Quorvik\\quorvik.exe\" --a \"two words\"",
       {"--a", "two words"}},
      {"non-ASCII",
       L"q.exe \x670D\x52A1\x5668 \xD83D\xDE00",
       {"\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8", "\xF0\x9F\x98\x80"}},
      {"unconvertible argument keeps its place", L"q.exe first \xD800 third", {"first", "", "third"}},
      {"empty quoted argument", L"q.exe \"\" last", {"", "last"}},
  };
  for (const Row& row : rows) {
    harness::Scope scope(row.name);
    CHECK_EQ(CommandLineArgumentsUtf8(row.commandLine.c_str()), row.expected);
  }
}

// Rows scale the logical origin and size by dpi/96; at 144 DPI, 10 becomes 15, 1280 becomes 1920
// and 820 becomes 1230.
TEST_CASE(window_is_created_hidden_at_the_monitor_dpi) {
  struct Row {
    unsigned dpi;
    RECT expected;  // left, top, right, bottom
  };
  const Row rows[] = {
      {96, {10, 10, 10 + 1280, 10 + 820}},
      {120, {12, 12, 12 + 1600, 12 + 1025}},  // 12.5 cut to 12
      {144, {15, 15, 15 + 1920, 15 + 1230}},
      {192, {20, 20, 20 + 2560, 20 + 1640}},
  };
  for (const Row& row : rows) {
    harness::Scope scope("dpi " + std::to_string(row.dpi));
    // Reset comes before setting the DPI, since the reset puts the DPI back to 96.
    StandInReset();
    StandInSetDpi(row.dpi);
    EngineWindow window(TestProject());
    CHECK(window.Create(L"Quorvik", kOrigin, kSize));
    HWND handle = window.Handle();
    CHECK(handle != nullptr);
    const RECT actual = WindowRect(handle);
    // Compared by hand so that the failure message shows both rectangles.
    if (!SameRect(actual, row.expected)) {
      harness::Fail(__FILE__, __LINE__, "window at " + ShowRect(actual) + ", expected " + ShowRect(row.expected));
    }
    CHECK(!IsWindowVisible(handle));
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    CHECK_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    CHECK(GetParent(handle) == nullptr);
    // The engine's view is made at the client size, in physical pixels.
    const RECT client = window.ClientArea();
    const StandInStats stats = StandInGetStats();
    CHECK_EQ(stats.createdWidth, static_cast<int>(client.right - client.left));
    CHECK_EQ(stats.createdHeight, static_cast<int>(client.bottom - client.top));
    // The view's width is the client width, which must be less than the scaled outer width because
    // the frame takes part of it.
    CHECK(stats.createdWidth > 0 && stats.createdWidth < 1280 * static_cast<int>(row.dpi) / 96);
  }
  struct ScaleRow {
    int logical;
    unsigned dpi;
    int expected;
  };
  // Origins left of the main monitor are negative; cutting toward zero keeps them symmetric.
  const ScaleRow scaleRows[] = {{-10, 120, -12}, {-1, 144, -1}, {7, 168, 12}, {0, 192, 0}};
  for (const ScaleRow& row : scaleRows) {
    harness::Scope scope(std::to_string(row.logical) + " at " + std::to_string(row.dpi));
    CHECK_EQ(ScaleToDpi(row.logical, row.dpi), row.expected);
  }
}

// Create must leave the window hidden, with exactly one forced redraw and no frame drawn; only
// dispatching the queue draws that frame, and the window must show as a result of it.
TEST_CASE(window_shows_only_after_the_engines_first_frame) {
  StandInReset();
  EngineWindow window(TestProject());
  CHECK(window.Create(L"Quorvik", kOrigin, kSize));
  HWND handle = window.Handle();
  HWND view = StandInViewWindow();
  CHECK(view != nullptr);
  // Before any message is dispatched, the view is already parented to the main window and fills
  // its client area.
  CHECK_EQ(window.ChildView(), view);
  CHECK(GetParent(view) == handle);
  CHECK(SameRect(ChildRect(view), window.ClientArea()));
  CHECK(!IsWindowVisible(handle));
  CHECK_EQ(StandInGetStats().redrawsForced, 1);
  CHECK_EQ(StandInGetStats().framesDrawn, 0);
  // The secure-storage plug-in registered itself with this engine.
  CHECK(QuorvikEngineLookupPlugin(QuorvikViewControllerGetEngine(window.Controller()), "quorvik.secure_storage") !=
        nullptr);

  // Dispatches the posted draw message, which runs the callback the host set for the first frame.
  PumpMessages();
  const StandInStats stats = StandInGetStats();
  CHECK_EQ(stats.framesDrawn, 1);
  CHECK_EQ(stats.topLevelVisibleAtFirstFrame, 0);
  CHECK(IsWindowVisible(handle));
  // The window shows in its normal state, neither maximised nor minimised.
  CHECK(!IsZoomed(handle) && !IsIconic(handle));
}

TEST_CASE(engine_that_cannot_start_fails_creation_and_shows_nothing) {
  const std::pair<const char*, int> rows[] = {{"no controller", kStandInNoController}, {"no view", kStandInNoView}};
  for (const auto& [name, failure] : rows) {
    harness::Scope scope(name);
    StandInReset();
    StandInSetFailure(failure);
    EngineWindow window(TestProject());
    CHECK(!window.Create(L"Quorvik", kOrigin, kSize));
    PumpMessages();
    // The host may keep or drop its window on failure, but it must not be visible either way.
    CHECK(window.Handle() == nullptr || !IsWindowVisible(window.Handle()));
    CHECK(window.Controller() == nullptr);
    CHECK_EQ(StandInGetStats().controllersLive, 0);
  }
}

// One window serves every scope below, each inheriting the state left by those before, such as the
// changed DPI; the claims made in the last scope never expire, so that scope must stay last.
TEST_CASE(message_table_of_the_main_window) {
  StandInReset();
  AttributeRecorder recorder;
  EngineWindow window(TestProject());
  CHECK(window.Create(L"Quorvik", kOrigin, kSize));
  PumpMessages();
  HWND handle = window.Handle();
  HWND view = StandInViewWindow();

  {
    harness::Scope scope("DPI changed applies the suggested rectangle");
    RECT suggested{100, 120, 100 + 1500, 120 + 900};
    // The suggested rectangle is passed in LPARAM; the host must apply it as given and answer 0.
    CHECK_EQ(SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
    const RECT actual = WindowRect(handle);
    if (!SameRect(actual, suggested)) {
      harness::Fail(__FILE__, __LINE__, "window at " + ShowRect(actual) + ", expected " + ShowRect(suggested));
    }
    CHECK(SameRect(ChildRect(view), window.ClientArea()));
  }
  {
    harness::Scope scope("size fits the view to the client area");
    // Shrinks the view without repainting, so only the host's WM_SIZE handling can restore it.
    MoveWindow(view, 0, 0, 10, 10, FALSE);
    const RECT client = window.ClientArea();
    CHECK_EQ(SendMessageW(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom)), 0);
    CHECK(SameRect(ChildRect(view), client));
  }
  for (WPARAM state : {WPARAM{WA_ACTIVE}, WPARAM{WA_INACTIVE}}) {
    harness::Scope scope(state == WA_ACTIVE ? "activate focuses the view" : "deactivate focuses the view");
    // Clearing focus first shows that the activation handler itself moves focus to the view, for
    // deactivation as well.
    SetFocus(nullptr);
    CHECK_EQ(SendMessageW(handle, WM_ACTIVATE, state, 0), 0);
    CHECK_EQ(GetFocus(), view);
  }
  {
    harness::Scope scope("colourisation change sets the dark title bar again");
    // Only the calls caused by this message are counted.
    g_attributeCalls.clear();
    CHECK_EQ(SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
    // Exactly one call, for attribute 20, since this recorder accepts it.
    CHECK_EQ(AttributesSetOn(handle), std::vector<DWORD>{20});
  }
  {
    harness::Scope scope("font change reloads the engine's fonts");
    const int before = StandInGetStats().fontReloads;
    SendMessageW(handle, WM_FONTCHANGE, 0, 0);
    CHECK_EQ(StandInGetStats().fontReloads, before + 1);
  }
  {
    harness::Scope scope("every message is offered to the engine");
    // Includes an application and a user message, which the host has no handler for.
    for (UINT message : {UINT{WM_SIZE}, UINT{WM_FONTCHANGE}, UINT{WM_APP + 7}, UINT{WM_USER + 1}}) {
      const int before = StandInOfferCount(message);
      SendMessageW(handle, message, 0, 0);
      CHECK_EQ(StandInOfferCount(message), before + 1);
    }
  }
  {
    harness::Scope scope("a message the engine handles gets its result and goes no further");
    // Each claimed message must return the engine's result and skip the host's own handling.
    StandInClaimMessage(WM_SIZE, 42);
    StandInClaimMessage(WM_FONTCHANGE, 7);
    StandInClaimMessage(WM_DWMCOLORIZATIONCOLORCHANGED, 9);
    StandInClaimMessage(WM_DPICHANGED, 11);
    MoveWindow(view, 0, 0, 10, 10, FALSE);
    CHECK_EQ(SendMessageW(handle, WM_SIZE, SIZE_RESTORED, 0), 42);
    // The view keeps the 10-pixel width set just before, so the host did not resize it.
    CHECK_EQ(static_cast<int>(ChildRect(view).right), 10);
    const int fontReloads = StandInGetStats().fontReloads;
    CHECK_EQ(SendMessageW(handle, WM_FONTCHANGE, 0, 0), 7);
    CHECK_EQ(StandInGetStats().fontReloads, fontReloads);
    g_attributeCalls.clear();
    CHECK_EQ(SendMessageW(handle, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 9);
    CHECK(AttributesSetOn(handle).empty());
    const RECT before = WindowRect(handle);
    RECT suggested{0, 0, 300, 200};
    // A 300x200 suggestion would visibly move the window if the host still handled the message.
    CHECK_EQ(SendMessageW(handle, WM_DPICHANGED, 0, reinterpret_cast<LPARAM>(&suggested)), 11);
    CHECK(SameRect(WindowRect(handle), before));
  }
}

// WM_CLOSE is sent rather than posted, so the checks right after it see the window and controller
// already gone.
TEST_CASE(destroying_the_window_releases_the_engine_and_quits_when_asked) {
  for (bool quit : {true, false}) {
    harness::Scope scope(quit ? "quit on destroy" : "no quit on destroy");
    StandInReset();
    EngineWindow window(TestProject());
    CHECK(window.Create(L"Quorvik", kOrigin, kSize));
    // Set after Create and before the close, which is when it must take effect.
    window.SetQuitOnDestroy(quit);
    PumpMessages();
    CHECK_EQ(StandInGetStats().controllersLive, 1);
    // What closing the window does.
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    CHECK(window.Handle() == nullptr);
    CHECK(window.Controller() == nullptr);
    CHECK_EQ(StandInGetStats().controllersLive, 0);
    // Quit code 0 when asked for, and -1 when no WM_QUIT was queued at all.
    CHECK_EQ(TakeQuitMessage(), quit ? 0 : -1);
  }
}

// When attribute 20 is refused, the host must try 19 after it, and do the same again on a
// colourisation change.
TEST_CASE(title_bar_is_set_dark_with_the_older_attribute_as_fallback) {
  struct Row {
    const char* name;
    bool refuse20;
    std::vector<DWORD> expected;
  };
  const Row rows[] = {
      {"attribute 20 accepted", false, {20}},
      {"attribute 20 refused (before 20H1)", true, {20, 19}},
  };
  for (const Row& row : rows) {
    harness::Scope scope(row.name);
    StandInReset();
    AttributeRecorder recorder(row.refuse20);
    Win32Window window;
    CHECK(window.Create(L"Quorvik", kOrigin, kSize));
    CHECK_EQ(AttributesSetOn(window.Handle()), row.expected);
    g_attributeCalls.clear();
    SendMessageW(window.Handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    CHECK_EQ(AttributesSetOn(window.Handle()), row.expected);
  }
  // The desktop window manager itself takes the call without harm.
  Win32Window window;
  CHECK(window.Create(L"Quorvik", kOrigin, kSize));
  // Only checks that the real call returns; its result is not asserted.
  SendMessageW(window.Handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
}

// The class must be registered by the first Create rather than by construction, stay while any
// Win32Window object lives, and go with the last object even when that object's window is still
// open; a later Create registers it again.
TEST_CASE(window_class_lives_from_the_first_create_to_the_last_window) {
  StandInReset();
  CHECK(!ClassRegistered());
  {
    Win32Window first;
    {
      Win32Window second;
      CHECK(!ClassRegistered());  // registered by Create, not by construction
      CHECK(first.Create(L"one", kOrigin, kSize));
      CHECK(second.Create(L"two", kOrigin, kSize));
      CHECK(first.Handle() != nullptr && second.Handle() != nullptr);
      CHECK(ClassRegistered());
      WNDCLASSEXW info{};
      info.cbSize = sizeof(info);
      GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info);
      CHECK_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
      CHECK(info.hbrBackground == nullptr);
      CHECK(info.hCursor == LoadCursorW(nullptr, IDC_ARROW));
      CHECK(info.hIcon != nullptr);
      CHECK_EQ(info.cbClsExtra, 0);
      CHECK_EQ(info.cbWndExtra, 0);
      // Closing one window leaves the class to the other object.
      first.Destroy();
      CHECK(ClassRegistered());
    }
    CHECK(ClassRegistered());  // the first object still lives
    // Create works again on an object whose window was destroyed.
    CHECK(first.Create(L"again", kOrigin, kSize));
  }
  // The last object went with its window still open: the class goes too.
  CHECK(!ClassRegistered());
  Win32Window later;
  CHECK(later.Create(L"later", kOrigin, kSize));
  CHECK(ClassRegistered());
}

namespace {

// The program is expected in the same folder as this test program.
std::wstring ProgramBesideTests() { return ProgramDirectory() + L"\\quorvik.exe"; }

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  // The count returned by GetTempPathW sets the string's length, so a failed call (0) gives an
  // empty folder.
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring folder(buffer, length);
  // The trailing backslash is dropped so callers can append a backslash and a name.
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

// Exit code plus the report's key=value lines; keys repeat, such as one "argument" per argument,
// so a multimap keeps them all.
struct Run {
  int exitCode = -1;
  std::multimap<std::string, std::string> report;

  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> values;
    const auto [begin, end] = report.equal_range(key);
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    return values;
  }
  std::string One(const std::string& key) const {
    const auto values = All(key);
    // Anything but exactly one value is shown as a count such as "<0 values>", so a CHECK_EQ
    // against one value fails and shows how many there were.
    return values.size() == 1 ? values.front() : "<" + std::to_string(values.size()) + " values>";
  }
};

// Starts the program with the stand-in's settings in its environment and a working directory elsewhere.
Run RunProgram(const std::wstring& arguments, const std::map<std::wstring, std::wstring>& environment) {
  Run run;
  const std::wstring reportPath = TempFolder() + L"\\quorvik-standin-report.txt";
  // An earlier report is deleted first, so only this run's lines are read.
  DeleteFileW(reportPath.c_str());
  std::map<std::wstring, std::wstring> settings = environment;
  settings[L"QUORVIK_STANDIN_REPORT"] = reportPath;
  // The variables are set in this process and reach the child because CreateProcessW gets no
  // environment block of its own; they are cleared right after, whether or not the start
  // succeeded.
  for (const auto& [name, value] : settings) SetEnvironmentVariableW(name.c_str(), value.c_str());

  const std::wstring program = ProgramBesideTests();
  // The program path is quoted so that a folder containing spaces stays one argument.
  std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  // The working directory is not the program's folder, so the program must find its data folder
  // from its own path.
  const std::wstring workingDirectory = TempFolder();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      workingDirectory.c_str(), &startup, &process);
  for (const auto& entry : settings) SetEnvironmentVariableW(entry.first.c_str(), nullptr);
  if (!started) {
    harness::Fail(__FILE__, __LINE__, "quorvik.exe could not be started");
    return run;
  }
  // After 60 s the child is ended with code 99 and the case is failed.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    harness::Fail(__FILE__, __LINE__, "quorvik.exe did not end within 60 s");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exitCode = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::ifstream file(reportPath.c_str(), std::ios::binary);
  // Lines without '=' are skipped; the value keeps everything after the first '='.
  for (std::string line; std::getline(file, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) run.report.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  file.close();
  DeleteFileW(reportPath.c_str());
  return run;
}

}  // namespace

// The engine closes the window after the first frame, so the program's message loop ends on its
// own, and the report holds the project it built and the visibility on either side of that frame.
TEST_CASE(program_runs_until_its_window_closes_and_ends_with_0) {
  const Run run = RunProgram(L"alpha \"two words\" \x670D\x52A1\x5668",
                             {{L"QUORVIK_STANDIN_CLOSE_AFTER_FRAME", L"1"}, {L"QUORVIK_STANDIN_DPI", L"120"}});
  CHECK_EQ(run.exitCode, 0);
  // The data folder is the one beside the program, although it was started in another directory.
  const std::string data = WideToUtf8((ProgramDirectory() + L"\\data\\").c_str());
  CHECK_EQ(run.One("assets"), data + "assets");
  CHECK_EQ(run.One("icu_data"), data + "icudtl.dat");
  CHECK_EQ(run.One("app_library"), data + "app.so");
  CHECK_EQ(run.All("argument"),
           (std::vector<std::string>{"alpha", "two words", "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8"}));
  // What the app reads of the program's version resource.
  CHECK_EQ(run.One("company"), std::string("Quorvik"));
  CHECK_EQ(run.One("product"), std::string("Quorvik"));
  CHECK_EQ(run.One("version"), std::string("0.1.0+1"));
  CHECK_EQ(run.One("visible_before_first_frame"), std::string("0"));
  CHECK_EQ(run.One("visible_after_first_frame"), std::string("1"));
  CHECK_EQ(run.One("controller"), std::string("destroyed"));
}

// Exactly one controller is created, and no argument line is reported.
TEST_CASE(program_without_arguments_hands_the_engine_none) {
  const Run run = RunProgram(L"", {{L"QUORVIK_STANDIN_CLOSE_AFTER_FRAME", L"1"}});
  CHECK_EQ(run.exitCode, 0);
  CHECK(run.All("argument").empty());
  CHECK_EQ(run.All("controller_size").size(), size_t{1});
}

// Either failure must end the program with code 1, and without any frame drawn, so neither
// visibility line is reported.
TEST_CASE(program_ends_with_1_and_shows_nothing_when_the_engine_cannot_start) {
  for (const wchar_t* failure : {L"controller", L"view"}) {
    harness::Scope scope(WideToUtf8(failure));
    const Run run = RunProgram(L"", {{L"QUORVIK_STANDIN_FAIL", failure}, {L"QUORVIK_STANDIN_CLOSE_AFTER_FRAME", L"1"}});
    CHECK_EQ(run.exitCode, 1);
    CHECK(run.All("visible_before_first_frame").empty());
    CHECK(run.All("visible_after_first_frame").empty());
  }
}

namespace {

// Reads from the same language and code-page table that the Translation check expects; a missing
// or empty value reads as "<absent>".
std::wstring VersionText(const std::vector<unsigned char>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904E4\\" + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"<absent>";
  // length counts the terminating null, which is left out.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

}  // namespace

TEST_CASE(version_resource_reads_back) {
  const std::wstring program = ProgramBesideTests();
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &unused);
  CHECK(size > 0);
  std::vector<unsigned char> block(size);
  CHECK(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
  // Guarded because a failed CHECK does not stop the case, and a null pointer here would crash it.
  if (fixed != nullptr) {
    CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00000001});  // 0.1
    CHECK_EQ(fixed->dwFileVersionLS, DWORD{0x00000001});  // .0.1
    CHECK_EQ(fixed->dwProductVersionMS, DWORD{0x00000001});
    CHECK_EQ(fixed->dwProductVersionLS, DWORD{0x00000001});
  }
  WORD* translation = nullptr;
  UINT translationLength = 0;
  CHECK(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                       &translationLength));
  // At least one pair of WORDs, the language first, then the code page.
  if (translation != nullptr && translationLength >= 4) {
    CHECK_EQ(translation[0], WORD{0x0409});
    CHECK_EQ(translation[1], WORD{1252});
  }
  const std::pair<const wchar_t*, const wchar_t*> texts[] = {
      {L"CompanyName", L"Quorvik"},    {L"FileDescription", L"Quorvik"},      {L"ProductName", L"Quorvik"},
      {L"InternalName", L"quorvik"},   {L"OriginalFilename", L"quorvik.exe"}, {L"FileVersion", L"0.1.0+1"},
      {L"ProductVersion", L"0.1.0+1"},
  };
  for (const auto& [name, expected] : texts) {
    harness::Scope scope(WideToUtf8(name));
    CHECK_EQ(VersionText(block, name), std::wstring(expected));
  }
  CHECK(VersionText(block, L"LegalCopyright") != L"<absent>");

  // What the program hands the engine comes from this resource, not from the build's constants.
  const HostVersion version = ReadHostVersion(program);
  CHECK_EQ(version.companyName, std::string("Quorvik"));
  CHECK_EQ(version.productName, std::string("Quorvik"));
  CHECK_EQ(version.versionText, std::string("0.1.0+1"));
  // A file with no matching version strings must give all three texts empty.
  const HostVersion none = ReadHostVersion(ProgramDirectory() + L"\\quorvik_engine.dll");
  CHECK(none.companyName.empty() && none.productName.empty() && none.versionText.empty());
}

TEST_CASE(icon_group_and_manifest_are_in_the_program) {
  const std::wstring program = ProgramBesideTests();
  // Loaded as data only, so none of the program's code runs while its resources are read.
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  CHECK(module != nullptr);
  if (module == nullptr) return;

#pragma pack(push, 2)
  // Packing at 2 lays these out as the group resource stores them, with no padding: 14 bytes per
  // entry and 6 for the header.
  struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
  };
  struct GroupHeader {
    WORD reserved, type, count;
  };
#pragma pack(pop)
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(kProgramIconResource), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  CHECK(group != nullptr);
  if (group != nullptr) {
    const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(module, group)));
    CHECK_EQ(header->count, WORD{4});
    const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
    std::vector<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
      // A width byte of 0 stands for 256 pixels.
      sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
      HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3));  // RT_ICON
      CHECK(image != nullptr);
      if (image == nullptr) continue;
      const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, image)));
      // Every image must be longer than 8 bytes and start with the PNG signature.
      CHECK(SizeofResource(module, image) > 8 && std::memcmp(bytes, "\x89PNG\r\n\x1A\n", 8) == 0);
    }
    CHECK_EQ(sizes.size(), size_t{4});
    if (sizes.size() == 4) {
      // The sizes must also come in this order.
      CHECK((sizes == std::vector<int>{16, 32, 48, 256}));
    }
  }

  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  CHECK(manifest != nullptr);
  if (manifest != nullptr) {
    const auto* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    const std::string xml(text, SizeofResource(module, manifest));
    // Plain substring searches for the execution level, the UI access setting, per-monitor DPI
    // awareness and the listed GUID.
    for (const char* needed :
         {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
      harness::Scope scope(needed);
      CHECK(xml.find(needed) != std::string::npos);
    }
  }
  FreeLibrary(module);
}

namespace {

// Started without a console: OpenDebugConsole gives it one and has the engine resynchronise its streams.
// Each failed expectation sets one bit of the exit code. That standard output and error then reach the
// console cannot be seen here: wine's C runtime refuses to reopen a stream that had no handle at start.
int DebugConsoleChild() {
  int failures = 0;
  // Bit 1: a console already existed; bit 2: there was still none after opening; bit 4: streams
  // were not resynchronised exactly once, so the child's code never exceeds 7.
  if (GetConsoleWindow() != nullptr) failures |= 1;
  OpenDebugConsole();
  if (GetConsoleWindow() == nullptr) failures |= 2;
  if (StandInGetStats().outputResyncs != 1) failures |= 4;
  return failures;
}
// Registered during static initialisation, so wmain finds it under "debug-console".
const bool debugConsoleChildRegistered = (harness::RegisterChild("debug-console", &DebugConsoleChild), true);

}  // namespace

// Starts this test program itself in that child mode, with no console, and expects exit code 0;
// any other code gives the bits of the failed expectations.
TEST_CASE(debug_console_is_opened_for_a_program_without_one) {
  std::wstring program = ProgramPath();
  std::wstring commandLine = L"\"" + program + L"\" --child debug-console";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Detached: the child starts with no console, as a program started from Explorer.
  CHECK(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, &process));
  // A failed start already failed the CHECK above.
  if (process.hProcess == nullptr) return;
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  // The 99 set by a forced end is more than the child can return, so the exit code check fails
  // too.
  if (!ended) TerminateProcess(process.hProcess, 99);
  CHECK(ended);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CHECK_EQ(code, DWORD{0});
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
