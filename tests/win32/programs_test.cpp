// Programs on Windows: the command line every argument comes back from
// whole, and the program found in PATH only, never in the working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32_programs.h"
#include "platform/win32/win32_api.h"

#include <shellapi.h>

namespace hestara::win32_tests {
namespace {

using platform::win32::QuotedCommandLine;
using platform::win32::ResolveProgram;

// The arguments as the started program's C runtime reads them back.
std::vector<std::string> ReadBack(const std::string& line) {
  const std::wstring wide(line.begin(), line.end());  // the cases are plain ASCII
  int count = 0;
  // Splits by the rules of the Windows C runtime, so the quoting is checked against a parser other
  // than the code that made the line.
  LPWSTR* words = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const std::wstring w(words[i]);
    out.emplace_back(w.begin(), w.end());
  }
  // The pointers and the words they point to are one block, so one LocalFree releases both; out
  // holds copies by now.
  LocalFree(words);
  return out;
}

TEST(Win32ProgramsTest, EveryArgumentComesBackWholeFromTheCommandLine) {
  // The first word of each case is the program, which CommandLineToArgvW splits by a simpler rule:
  // quotes only enclose it and backslashes escape nothing. Words with inner quotes therefore
  // belong among the arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\Hestara\\Hestara.exe"},
      {"ZAVEZERAR.EXE", "A1 On", "tag"},
      {"p.exe", "", "two  blanks", "tab\there"},
      {"p.exe", "quote\"inside", "\"", "ends with \\", "\\\\server\\share\\", "a\\\\\"b"},
      {"p.exe", "/c", "del x & calc", "%PATH%", "^|<>"},
  };
  for (const auto& words : cases) {
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    const std::string line = QuotedCommandLine(words[0], arguments);
    SCOPED_TRACE(line);
    EXPECT_EQ(ReadBack(line), words);
  }
  // The round trip would also pass with every word in quotes; this pins that a word without blanks
  // stays bare.
  EXPECT_EQ(QuotedCommandLine("p.exe", {"plain", "two words"}), "p.exe plain \"two words\"");
}

class Win32ResolveTest : public ::testing::Test {
 protected:
  Win32ResolveTest() {
    char buffer[MAX_PATH] = {};
    GetTempPathA(sizeof buffer, buffer);
    dir_ = std::string(buffer) + "hestara-resolve-" + std::to_string(GetCurrentProcessId());
    std::filesystem::create_directories(dir_ + "\\bin");
    std::ofstream(dir_ + "\\planted.exe") << "x";
    std::ofstream(dir_ + "\\bin\\tool.exe") << "x";
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // The buffer is used again, which is fine as dir_ already holds its own copy of the temporary
    // path.
    GetCurrentDirectoryA(sizeof buffer, buffer);
    oldDir_ = buffer;
    SetCurrentDirectoryA(dir_.c_str());
  }
  ~Win32ResolveTest() override {
    // Windows does not remove a directory that is a process's working directory, so the test
    // leaves it before remove_all.
    SetCurrentDirectoryA(oldDir_.c_str());
    // An empty value removes the variable, so a PATH that was absent at the start is absent again.
    _putenv_s("PATH", oldPath_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, oldPath_, oldDir_;
};

TEST_F(Win32ResolveTest, APlainNameIsFoundInPathOnlyNeverInTheWorkingDirectory) {
  // The working directory holds planted.exe, and PATH names it relatively.
  _putenv_s("PATH", (std::string(".;bin;") + dir_ + "\\bin").c_str());
  EXPECT_EQ(ResolveProgram("planted"), std::nullopt);
  EXPECT_EQ(ResolveProgram("planted.exe"), std::nullopt);
  // The relative entry "bin" comes first in PATH and holds the same file; the full path expected
  // here shows that the absolute entry answered.
  EXPECT_EQ(ResolveProgram("tool"), dir_ + "\\bin\\tool.exe");
  // The caller's spelling is kept, and a name that has its extension gets no second one.
  EXPECT_EQ(ResolveProgram("TOOL.EXE"), dir_ + "\\bin\\TOOL.EXE");
  // A path is taken as given.
  EXPECT_EQ(ResolveProgram(dir_ + "\\planted"), dir_ + "\\planted.exe");
  EXPECT_EQ(ResolveProgram(".\\planted.exe"), ".\\planted.exe");
  EXPECT_EQ(ResolveProgram(dir_ + "\\missing.exe"), std::nullopt);
  EXPECT_EQ(ResolveProgram(""), std::nullopt);
  platform::win32::Win32Programs programs;
  EXPECT_FALSE(programs.Start("planted", {}, "", true));
}

}  // namespace
}  // namespace hestara::win32_tests
