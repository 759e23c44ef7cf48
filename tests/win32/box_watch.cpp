// The tests' watch over message boxes: every message box (a dialog of class
// "#32770") that comes up in the session is written to LOGFILE as one line
// "box: <caption>: <text>" and closed at once, or, while the file HOLDFILE
// exists, kept open until it is removed (a test that shows what is served
// while a box is open); so a box never hangs a test and a test can tell
// which boxes came. Runs until it is ended.
//   box_watch.exe LOGFILE [HOLDFILE]
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

struct Scan {
  std::set<HWND>* seen;
  std::FILE* log;
  bool release;
};

BOOL CALLBACK LongestStatic(HWND child, LPARAM lParam) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") == 0) {
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    auto* longest = reinterpret_cast<std::string*>(lParam);
    if (std::string(text).size() > longest->size()) *longest = text;
  }
  return TRUE;
}

BOOL CALLBACK OnWindow(HWND window, LPARAM lParam) {
  auto* scan = reinterpret_cast<Scan*>(lParam);
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  if (!scan->seen->count(window)) {
    scan->seen->insert(window);
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    std::string text;
    EnumChildWindows(window, LongestStatic, reinterpret_cast<LPARAM>(&text));
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::fprintf(scan->log, "box: %s: %s\n", caption, text.c_str());
    std::fflush(scan->log);
  }
  if (scan->release) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* log = std::fopen(argv[1], "ab");
  if (!log) return 1;
  std::printf("watching\n");
  std::fflush(stdout);
  std::set<HWND> seen;
  for (;;) {
    const bool release = argc < 3 || GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES;
    Scan scan{&seen, log, release};
    EnumWindows(OnWindow, reinterpret_cast<LPARAM>(&scan));
    Sleep(50);
  }
}
