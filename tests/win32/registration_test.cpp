// gantrel.exe's registration switches on the real registry of the tests'
// private Wine prefix: "RegServer" writes the AppID entries and registers the
// type library built into the program, "UnregServer" removes them and leaves
// HKEY_CLASSES_ROOT\AppID; either twice in a row is fine. And the platform's
// registration refusing a program file that does not carry the type library
// it names, without writing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gantrel/program/com_server.h"
#include "platform/com_registration.h"
#include "platform/win32/win32_api.h"

#include <ole2.h>
#include <oleauto.h>

namespace hestara::win32_tests {
namespace {

// These tests run gantrel.exe as a separate process, then read HKEY_CLASSES_ROOT and the OLE type
// library functions directly, so its own report is never the only evidence. RunProgram starts the
// program and captures exit code and output; Look gathers what is registered into a Seen;
// ExpectRegistered and ExpectRemoved compare that with the wanted state. The registry is shared by
// all of this, so steps run strictly in turn and the fixture unregisters after each test. The last
// test calls RegisterComServer in its own process and checks that refused identities leave no
// keys.
std::string ProgramDirectory() {
  std::vector<char> path(32768);
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::string file(path.data(), n);
  // The final backslash is kept, so "C:\t\a.exe" gives "C:\t\" and a file name can be appended
  // directly. Without a backslash, npos + 1 wraps to 0 and the result is empty.
  return file.substr(0, file.find_last_of('\\') + 1);
}

std::string GantrelExe() { return ProgramDirectory() + "gantrel.exe"; }

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::wstring Wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

// A null BSTR stands for an empty string, so null gives "". Each wide character is cut down to a
// char, which keeps ASCII text intact but not other characters.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The text needs its braces, as IIDFromString expects them. A text that does not parse fails the
// test without stopping it.
GUID Guid(std::string_view text) {
  GUID guid{};
  EXPECT_EQ(IIDFromString(Wide(text).c_str(), &guid), S_OK) << text;
  return guid;
}

// A null name reads the key's default value. A missing key, a missing value, a value that is not
// REG_SZ and a text too long for the buffer all give nullopt; an empty text that is present gives
// "".
std::optional<std::string> ClassesText(const std::string& key, const char* name) {
  char text[1024] = {};
  DWORD size = sizeof text;
  if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(text);
}

bool ClassesKeyExists(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// What another program finds of the registration.
struct Seen {
  std::optional<std::string> appIdName;     // (default) of AppID\{appId}
  std::optional<std::string> programAppId;  // AppID of AppID\Gantrel.exe
  std::optional<std::string> typeLibPath;   // QueryPathOfRegTypeLib
  std::string typeLibName, typeLibHelp;     // of the registered library, when loadable
  // A library that does not load also leaves 0 here, so the name and help text are what prove that
  // it was loaded.
  UINT typeLibTypes = 0;
  bool appIdKey = false;                    // HKEY_CLASSES_ROOT\AppID
  bool typeLibVersionKey = false;           // TypeLib\{id}\1.0
};

Seen Look(std::string_view appId, std::string_view programFile, std::string_view typeLibId) {
  Seen seen;
  seen.appIdName = ClassesText("AppID\\" + std::string(appId), nullptr);
  seen.programAppId = ClassesText("AppID\\" + std::string(programFile), "AppID");
  seen.appIdKey = ClassesKeyExists("AppID");
  seen.typeLibVersionKey = ClassesKeyExists("TypeLib\\" + std::string(typeLibId) + "\\1.0");
  const GUID libId = Guid(typeLibId);
  BSTR path = nullptr;
  // Version 1.0 and language 0 here match the "\1.0" key looked up above. The path comes back as a
  // BSTR that the caller must free.
  if (QueryPathOfRegTypeLib(libId, 1, 0, 0, &path) == S_OK) {
    seen.typeLibPath = Narrow(path);
    SysFreeString(path);
  }
  ITypeLib* lib = nullptr;
  // This goes further than the path query: the library is really read from the registered file, so
  // a path to a file without one leaves the name and help empty.
  if (LoadRegTypeLib(libId, 1, 0, 0, &lib) == S_OK) {
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    if (lib->GetDocumentation(-1, &name, &help, nullptr, nullptr) == S_OK) {
      seen.typeLibName = Narrow(name);
      seen.typeLibHelp = Narrow(help);
      SysFreeString(name);
      SysFreeString(help);
    }
    seen.typeLibTypes = lib->GetTypeInfoCount();
    lib->Release();
  }
  return seen;
}

Seen LookAtGantrel() { return Look(gantrel::kServerAppId, gantrel::kServerProgramFile, gantrel::kTypeLibId); }

struct RunResult {
  DWORD exitCode = 0;
  std::string output;  // standard output and error
};

// Runs a program with a command line and waits for it (generously: a
// loaded machine under Wine is slow to start programs).
RunResult RunProgram(const std::string& program, const std::string& arguments) {
  RunResult result;
  char tempDir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tempDir);
  char outputFile[MAX_PATH] = {};
  // The 0 makes Windows pick a unique name and create the file, so parallel runs do not share it;
  // CREATE_ALWAYS below then reopens that existing file.
  GetTempFileNameA(tempDir, "reg", 0, outputFile);
  // The handle must be inheritable, and CreateProcessA must be told to inherit handles, or the
  // child could not write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileA(outputFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  // The quotes keep a path with spaces as one argument: "C:\my dir\gantrel.exe" /RegServer.
  std::string commandLine = "\"" + program + "\" " + arguments;
  const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // The child has its own inherited handle. This one must be closed, as it was opened without
  // delete sharing and would make DeleteFileA fail.
  CloseHandle(output);
  if (!started) {
    // exitCode is still 0 on this path, so only the failure recorded here shows that nothing ran.
    ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
    DeleteFileA(outputFile);
    return result;
  }
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess only starts the ending. The wait makes sure that the exit code is final and
    // the child's handle on the output file is gone.
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << commandLine << " did not end";
  }
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(outputFile, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The stream is closed before the delete, since an open file may refuse it.
  in.close();
  DeleteFileA(outputFile);
  return result;
}

class GantrelRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(GetFileAttributesA(GantrelExe().c_str()) != INVALID_FILE_ATTRIBUTES, true)
        << GantrelExe() << " is not built";
  }
  void TearDown() override {
    // Runs after a failed test too, so entries from a test that stopped half way are removed
    // before the next one.
    RunProgram(GantrelExe(), "/UnregServer");
    CoUninitialize();
  }

  static void ExpectRegistered(const Seen& seen, const std::string& program, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(seen.appIdName, std::optional<std::string>("Gantrel"));
    EXPECT_EQ(seen.programAppId, std::optional<std::string>(gantrel::kServerAppId));
    // An ASSERT leaves only this function, not the calling test; it guards the dereference below.
    ASSERT_TRUE(seen.typeLibPath.has_value());
    // Windows paths ignore case, and the registered spelling may differ from the one built here.
    EXPECT_EQ(Lower(*seen.typeLibPath), Lower(program));
    EXPECT_TRUE(seen.typeLibVersionKey);
    EXPECT_EQ(seen.typeLibName, "GANTRELLib");
    EXPECT_EQ(seen.typeLibHelp, "Gantrel 1.0 Type Library");
    EXPECT_EQ(seen.typeLibTypes, 0u);
  }
  static void ExpectRemoved(const Seen& seen, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(seen.appIdName, std::nullopt);
    EXPECT_EQ(seen.programAppId, std::nullopt);
    EXPECT_EQ(seen.typeLibPath, std::nullopt);
    EXPECT_FALSE(seen.typeLibVersionKey);
    EXPECT_TRUE(seen.appIdKey) << "HKEY_CLASSES_ROOT\\AppID itself must stay";
  }
};

TEST_F(GantrelRegistrationTest, EachSwitchDoesItsWorkAndTwiceInARowIsFine) {
  struct Step {
    const char* arguments;
    bool registered;     // what the registry holds afterwards
    const char* said;    // the start of the program's line
  };
  // Each step starts from the registry the previous one left, so the order is part of the test:
  // the fourth registers over an existing registration, the sixth removes what the fifth already
  // removed.
  const Step steps[] = {
      {"/UnregServer", false, "gantrel: UnregServer: "},  // from whatever the prefix held
      {"/UnregServer", false, "gantrel: UnregServer: "},  // nothing there: still fine
      {"/RegServer", true, "gantrel: RegServer: "},
      {"-REGSERVER", true, "gantrel: RegServer: "},       // again, in another case and with "-"
      {"-unregserver", false, "gantrel: UnregServer: "},
      {"/uNrEgSeRvEr", false, "gantrel: UnregServer: "},
      {"-RegServer", true, "gantrel: RegServer: "},
      {"/UnregServer", false, "gantrel: UnregServer: "},
  };
  for (const Step& step : steps) {
    const RunResult run = RunProgram(GantrelExe(), step.arguments);
    const std::string what = std::string("gantrel.exe ") + step.arguments + " said: " + run.output;
    EXPECT_EQ(run.exitCode, 0u) << what;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.output.rfind(step.said, 0), 0u) << what;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << what;
    if (step.registered) {
      ExpectRegistered(LookAtGantrel(), GantrelExe(), what);
    } else {
      ExpectRemoved(LookAtGantrel(), what);
    }
  }
}

TEST_F(GantrelRegistrationTest, ACopyInAFolderWithAHyphenRegistersItself) {
  // The "-" of the folder's name comes before the switch and does not count;
  // the library is registered from the copy, where it was started.
  char tempDir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tempDir);
  // The process id keeps concurrent runs apart, and the space also tests the quoting of the
  // command line.
  const std::string folder = std::string(tempDir) + "gantrel-copy " + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string copy = folder + "\\gantrel.exe";
  ASSERT_TRUE(CopyFileA(GantrelExe().c_str(), copy.c_str(), FALSE));

  const RunResult reg = RunProgram(copy, "/RegServer");
  EXPECT_EQ(reg.exitCode, 0u) << reg.output;
  // The expected path is the copy, so a registration pointing at the original program fails here.
  ExpectRegistered(LookAtGantrel(), copy, reg.output);
  const RunResult unreg = RunProgram(copy, "-UnregServer");
  EXPECT_EQ(unreg.exitCode, 0u) << unreg.output;
  ExpectRemoved(LookAtGantrel(), unreg.output);

  // RunProgram has waited for the copy to end, as a running program file cannot be deleted. The
  // folder goes second because RemoveDirectoryA takes only empty ones.
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(folder.c_str());
}

// The platform's registration with identities of this test's own, so the
// program's entries are not touched.
TEST(ComRegistrationTest, AProgramFileWithoutTheNamedLibraryIsRefusedAndNothingIsWritten) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  constexpr std::string_view kTestAppId = "{5E1A3C2B-7D94-4F0E-A6B8-2C9D0E1F3A47}";
  constexpr std::string_view kTestProgram = "HestaraRegistrationTest.exe";
  constexpr std::string_view kOtherLibId = "{0D6F4B1E-93A2-4C57-8E0B-71F2A5C3D9E8}";
  char ownFile[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, ownFile, MAX_PATH);
  struct Case {
    const char* name;
    std::string_view appId;
    std::string_view typeLibId;
    std::uint16_t major;
    std::string file;
    const char* because;  // a part of the result's text
  };
  // Each case spoils one part of the identity and keeps the rest usable, so the expected text
  // shows which check refused it. The third, for example, names the right library in the right
  // file but asks for version 2 where the file holds 1.0.
  const Case cases[] = {
      {"a program without a type library", kTestAppId, gantrel::kTypeLibId, 1, ownFile, "no type library"},
      {"another library's identifier", kTestAppId, kOtherLibId, 1, GantrelExe(), "not {0D6F4B1E"},
      {"another version", kTestAppId, gantrel::kTypeLibId, 2, GantrelExe(), "not {39B4DE28"},
      {"an identifier that is no GUID", "Gantrel", gantrel::kTypeLibId, 1, GantrelExe(), "is not a GUID"},
      {"a missing file", kTestAppId, gantrel::kTypeLibId, 1, ProgramDirectory() + "none.exe", "no type library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ComServerIdentity identity;
    identity.appId = c.appId;
    identity.appName = "Hestara registration test";
    identity.programFile = kTestProgram;
    identity.typeLibId = c.typeLibId;
    identity.typeLibMajor = c.major;
    identity.typeLibFile = c.file;
    const platform::RegistrationResult result = platform::RegisterComServer(identity);
    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.code, 0u);
    EXPECT_NE(result.text.find(c.because), std::string::npos) << result.text;
    // Checked after every case, so a key written by one refusal is reported under that case's
    // name.
    EXPECT_EQ(ClassesText("AppID\\" + std::string(kTestAppId), nullptr), std::nullopt);
    EXPECT_FALSE(ClassesKeyExists("AppID\\" + std::string(kTestProgram)));
  }
  // The library named by a test's identifier was never registered either.
  EXPECT_FALSE(ClassesKeyExists("TypeLib\\" + std::string(kOtherLibId)));
  CoUninitialize();
}

}  // namespace
}  // namespace hestara::win32_tests
