// The registration as a local server on Windows, written by hand: the
// application identifier's keys under HKEY_CLASSES_ROOT\AppID and the type
// library, loaded from the program's TYPELIB resource and registered with
// OLE Automation (RegisterTypeLib / UnRegisterTypeLib).
//
//   HKEY_CLASSES_ROOT\AppID\{appId}            (default) = appName
//   HKEY_CLASSES_ROOT\AppID\<programFile>      AppID     = {appId}
//   HKEY_CLASSES_ROOT\TypeLib\{typeLibId}\<major>.<minor>\...   (RegisterTypeLib)
//
// HKEY_CLASSES_ROOT\AppID itself is never removed.
#include "platform/com_registration.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"

#include <ole2.h>
#include <oleauto.h>

namespace hestara::platform {

namespace {

constexpr const char* kAppIdKey = "AppID";
constexpr const char* kTypeLibKey = "TypeLib";
// The same text as kAppIdKey, but this one names a value inside the program file's key, not a key.
constexpr const char* kAppIdValue = "AppID";

// Eight digits with leading zeros, so 5 becomes 0x00000005; with the terminator that is 11 of the
// 16 characters.
std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// Puts the code and the system's own words behind what: access denied on an English system ends in
// "(0x80070005: Access is denied.)".
RegistrationResult Failed(HRESULT code, const std::string& what) {
  // Codes of OLE Automation have no text in the system's message table.
  std::string text = what + " (" + Hex(static_cast<std::uint32_t>(code));
  char buffer[512] = {};
  // Without FORMAT_MESSAGE_IGNORE_INSERTS a message holding %1 would look for arguments, and none
  // are passed. A return of 0 means no text; the brackets then hold the number alone.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string system(buffer, n);
  while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' ')) system.pop_back();
  if (!system.empty()) text += ": " + system;
  text += ")";
  const std::uint32_t exitCode = static_cast<std::uint32_t>(code);
  // 0 is what both public functions return for success, so a failure that arrives with code 0,
  // such as a call that succeeded but gave no pointer, is turned into E_FAIL.
  return {exitCode == 0 ? static_cast<std::uint32_t>(E_FAIL) : exitCode, text};
}

// Registry calls report Win32 errors, not HRESULTs; the macro wraps them, so ERROR_ACCESS_DENIED
// (5) becomes 0x80070005.
RegistrationResult FailedWin32(LONG error, const std::string& what) {
  return Failed(HRESULT_FROM_WIN32(static_cast<DWORD>(error)), what);
}

// Asks for the length first, then converts. The size is passed explicitly, so n counts no
// terminator; an empty text returns early because the call refuses a length of 0.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length, n counts the terminator: a two-letter text gives n = 3 and a string of
  // 2, whose own terminator takes the third byte written below.
  std::string narrow(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// IIDFromString wants the form with braces, the same text that the registry paths below are built
// from.
bool ParseGuid(std::string_view text, GUID* guid) {
  std::wstring wide = Wide(std::string(text));
  return IIDFromString(wide.c_str(), guid) == S_OK;
}

std::string GuidText(const GUID& guid) {
  // A GUID in braces takes 38 characters and a terminator, so 64 is enough.
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return Narrow(text);
}

std::string RunningProgramFile() {
  std::vector<char> path(32768);
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::string(path.data(), n);
}

// COM for this thread while the registration runs (it may already be there).
class ComForThisCall {
 public:
  // S_FALSE, COM already initialised on this thread in the same mode, also counts as success and
  // needs its own CoUninitialize. If the thread uses the other mode the call fails, and the
  // destructor must then leave the caller's COM alone.
  ComForThisCall() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComForThisCall() {
    if (initialised_) CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for one initialisation.
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

 private:
  bool initialised_;
};

struct TypeLibRelease {
  void operator()(ITypeLib* lib) const { lib->Release(); }
};
using TypeLibPtr = std::unique_ptr<ITypeLib, TypeLibRelease>;

struct LoadedTypeLib {
  TypeLibPtr lib;
  TLIBATTR attr{};
};

// Loads the type library of file and checks that it is the identity's.
RegistrationResult LoadIdentityTypeLib(const ComServerIdentity& identity, const std::string& file, const GUID& libId,
                                       LoadedTypeLib* loaded) {
  ITypeLib* raw = nullptr;
  const std::wstring wideFile = Wide(file);
  // REGKIND_NONE loads without registering anything, so a wrong library can be refused before the
  // registry changes.
  const HRESULT hr = LoadTypeLibEx(wideFile.c_str(), REGKIND_NONE, &raw);
  if (FAILED(hr) || !raw) return Failed(hr, "no type library can be loaded from " + file);
  loaded->lib.reset(raw);
  TLIBATTR* attr = nullptr;
  const HRESULT attrResult = loaded->lib->GetLibAttr(&attr);
  if (FAILED(attrResult) || !attr) return Failed(attrResult, "the type library of " + file + " has no attributes");
  // The library owns the attribute block, which must go back through ReleaseTLibAttr; the copy is
  // taken before that.
  loaded->attr = *attr;
  loaded->lib->ReleaseTLibAttr(attr);
  // All three must match: a file with the right GUID but version 1.1 is refused when the identity
  // says 1.0. loaded is already filled here, so its content counts only when the result is Ok.
  if (!IsEqualGUID(loaded->attr.guid, libId) || loaded->attr.wMajorVerNum != identity.typeLibMajor ||
      loaded->attr.wMinorVerNum != identity.typeLibMinor) {
    return Failed(TYPE_E_LIBNOTREGISTERED, "the type library of " + file + " is " + GuidText(loaded->attr.guid) + " " +
                                               std::to_string(loaded->attr.wMajorVerNum) + "." +
                                               std::to_string(loaded->attr.wMinorVerNum) + ", not " +
                                               std::string(identity.typeLibId) + " " +
                                               std::to_string(identity.typeLibMajor) + "." +
                                               std::to_string(identity.typeLibMinor));
  }
  return {};
}

// Creates the key or opens the one already there, so registering again overwrites the value. A
// null name writes the key's default value.
LONG WriteText(const std::string& keyPath, const char* name, std::string_view value) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  // REG_SZ data is stored with its terminator, hence the copy of the view and the + 1 below: "Abc"
  // is written as 4 bytes.
  const std::string text(value);
  error = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return error;
}

// Removes a key with everything below it; a key that is not there is fine
// (*removed says whether it was).
LONG RemoveKey(const std::string& keyPath, bool* removed) {
  const LONG error = RegDeleteTreeA(HKEY_CLASSES_ROOT, keyPath.c_str());
  *removed = error == ERROR_SUCCESS;
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Only opens, where the call in WriteText would create the very key it asks about.
bool KeyExists(const std::string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string VersionKey(const ComServerIdentity& identity) {
  return std::string(kTypeLibKey) + "\\" + std::string(identity.typeLibId) + "\\" +
         std::to_string(identity.typeLibMajor) + "." + std::to_string(identity.typeLibMinor);
}

struct Parsed {
  GUID appId{};
  GUID libId{};
  std::string file;
};

// Runs first in both public functions and writes nothing, so a malformed identity leaves the
// registry as it was.
RegistrationResult ParseIdentity(const ComServerIdentity& identity, Parsed* parsed) {
  if (!ParseGuid(identity.appId, &parsed->appId))
    return Failed(E_INVALIDARG, "the application identifier \"" + std::string(identity.appId) + "\" is not a GUID");
  if (!ParseGuid(identity.typeLibId, &parsed->libId))
    return Failed(E_INVALIDARG, "the type library identifier \"" + std::string(identity.typeLibId) + "\" is not a GUID");
  // The program file name becomes one key below AppID. A backslash would make it a deeper path,
  // and an empty name would hand RemoveKey the path "AppID\" with no key of its own to delete.
  if (identity.appName.empty() || identity.programFile.empty() ||
      identity.programFile.find('\\') != std::string_view::npos)
    return Failed(E_INVALIDARG, "the application needs a name and a program file name without a folder");
  parsed->file = identity.typeLibFile.empty() ? RunningProgramFile() : identity.typeLibFile;
  return {};
}

}  // namespace

RegistrationResult RegisterComServer(const ComServerIdentity& identity) {
  Parsed parsed;
  if (auto bad = ParseIdentity(identity, &parsed); !bad.Ok()) return bad;
  // Declared before loaded, so it is destroyed after it: the library must be released while COM is
  // still initialised.
  ComForThisCall com;
  LoadedTypeLib loaded;
  if (auto bad = LoadIdentityTypeLib(identity, parsed.file, parsed.libId, &loaded); !bad.Ok()) return bad;

  const std::string appIdKey = std::string(kAppIdKey) + "\\" + std::string(identity.appId);
  const std::string programKey = std::string(kAppIdKey) + "\\" + std::string(identity.programFile);
  // There is no rollback from here on: a later failure leaves the earlier entries, which another
  // run overwrites.
  if (LONG error = WriteText(appIdKey, nullptr, identity.appName); error != ERROR_SUCCESS)
    return FailedWin32(error, "HKEY_CLASSES_ROOT\\" + appIdKey + " cannot be written");
  if (LONG error = WriteText(programKey, kAppIdValue, identity.appId); error != ERROR_SUCCESS)
    return FailedWin32(error, "HKEY_CLASSES_ROOT\\" + programKey + " cannot be written");

  std::wstring wideFile = Wide(parsed.file);
  if (const HRESULT hr = RegisterTypeLib(loaded.lib.get(), wideFile.data(), nullptr); FAILED(hr))
    return Failed(hr, "the type library " + std::string(identity.typeLibId) + " cannot be registered from " +
                          parsed.file + " (the AppID entries are written; UnregServer removes them)");
  return {0, "HKEY_CLASSES_ROOT\\" + appIdKey + " and " + programKey + " written, type library " +
                 std::string(identity.typeLibId) + " " + std::to_string(identity.typeLibMajor) + "." +
                 std::to_string(identity.typeLibMinor) + " registered from " + parsed.file};
}

RegistrationResult UnregisterComServer(const ComServerIdentity& identity) {
  Parsed parsed;
  if (auto bad = ParseIdentity(identity, &parsed); !bad.Ok()) return bad;
  ComForThisCall com;

  std::string typeLibDone = "was not registered";
  // A version whose key is not found is skipped rather than handed to UnRegisterTypeLib, so a
  // repeated call still goes on to the AppID keys.
  if (KeyExists(VersionKey(identity))) {
    // The locale and kind as built into the library; without a loadable
    // file, the neutral locale of a 64-bit program.
    LCID lcid = 0;
    SYSKIND kind = SYS_WIN64;
    LoadedTypeLib loaded;
    // A failed load is no error here: the values above stay, and unregistering is still tried when
    // the file has gone or been replaced.
    if (LoadIdentityTypeLib(identity, parsed.file, parsed.libId, &loaded).Ok()) {
      lcid = loaded.attr.lcid;
      kind = loaded.attr.syskind;
    }
    // Done before the AppID keys go: if this fails they are untouched, and the whole call can be
    // repeated.
    const HRESULT hr = UnRegisterTypeLib(parsed.libId, identity.typeLibMajor, identity.typeLibMinor, lcid, kind);
    if (FAILED(hr)) return Failed(hr, "the type library " + std::string(identity.typeLibId) + " cannot be unregistered");
    typeLibDone = "unregistered";
  }

  const std::string appIdKey = std::string(kAppIdKey) + "\\" + std::string(identity.appId);
  const std::string programKey = std::string(kAppIdKey) + "\\" + std::string(identity.programFile);
  bool programRemoved = false, appIdRemoved = false;
  // The program's key refers to the identifier's key, so it goes first; a failure between the two
  // leaves no reference to a missing key.
  if (LONG error = RemoveKey(programKey, &programRemoved); error != ERROR_SUCCESS)
    return FailedWin32(error, "HKEY_CLASSES_ROOT\\" + programKey + " cannot be removed");
  if (LONG error = RemoveKey(appIdKey, &appIdRemoved); error != ERROR_SUCCESS)
    return FailedWin32(error, "HKEY_CLASSES_ROOT\\" + appIdKey + " cannot be removed");
  const char* keysDone = programRemoved || appIdRemoved ? " removed" : " were not there";
  return {0, "HKEY_CLASSES_ROOT\\" + appIdKey + " and " + programKey + keysDone + ", type library " +
                 std::string(identity.typeLibId) + " " + std::to_string(identity.typeLibMajor) + "." +
                 std::to_string(identity.typeLibMinor) + " " + typeLibDone};
}

}  // namespace hestara::platform
