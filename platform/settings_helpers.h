#pragma once
// The helpers through which both programs read and write their settings, place
// their data files in the working directory and find partner windows.
//
// A text setting NAME is the default value of the key "<suite key>\NAME",
// the suite key being the string-table entry string_ids::kSettingsKey (its text
// hestara::kSuiteKey, "Software\Zorv\Hestara(TM)"). Reading a
// setting that is missing or empty writes the default back, so that reading
// creates it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hestara/strings/string_ids.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace hestara::platform {

// A string id that stands for "any" in GetWindowHandle.
inline constexpr CommonStringId kAnyStringId{0xFFFF};
// GetInt reads the setting into this many bytes (at most 50 characters).
inline constexpr std::size_t kGetIntBufferSize = 51;
// A data file's full path is at most this many characters.
inline constexpr std::size_t kMaxLocalPath = 255;

// Fills buffer (size bytes, always zero-terminated when size > 0) with the
// setting's text, at most size - 1 characters, or with the default when the
// setting is missing or empty (and writes the default back). Empty when string
// string_ids::kSettingsKey cannot be loaded or the setting's key can be neither found nor created.
void Get(ISettingsStore& store, const StringTable& strings, std::string_view name,
         std::string_view defaultText, char* buffer, std::size_t size);
// The same without a length limit.
std::string Get(ISettingsStore& store, const StringTable& strings, std::string_view name,
                std::string_view defaultText);

// The same for a setting that names or places a program to start (the
// working directory of the scheduler, the GUI and the folder shown): the
// default, without reading or writing the store, when others can write it
// (ISettingsStore::WritableByOthers), so that no other user chooses what runs.
std::string GetForProgram(ISettingsStore& store, const StringTable& strings, std::string_view name,
                          std::string_view defaultText);

// Sets the setting's text: 1 when written, 0 when string_ids::kSettingsKey or the store is
// not available.
int Write(ISettingsStore& store, const StringTable& strings, std::string_view name, std::string_view text);

// Reads up to count comma-separated integers of the setting (read with Get,
// at most 50 characters) into result. An empty field uses up one of count but
// stores nothing and does not advance in result; a field that does not start
// with a number stores 0. Elements not stored are left as they were. Returns 1.
int GetInt(ISettingsStore& store, const StringTable& strings, std::string_view name,
           std::string_view defaultText, std::int32_t* result, int count);

// The full path of a data file: the "WorkingDirectory" text exactly as stored
// (it must end with a separator; empty: relative to the current directory),
// followed by fileName. nullopt when the path would be longer than 255
// characters (it is never cut short).
std::optional<std::string> LocalFilePath(ISettingsStore& store, const StringTable& strings,
                                         std::string_view fileName);
// The port "COM_Index" names under the suite's key ("COM" and its number;
// COM2 when there is none), as the comms driver opens it.
std::string ConfiguredComPort(ISettingsStore& store);
// Opens that path with mode; nullptr when it cannot be opened.
std::unique_ptr<IFile> OpenLocalFile(ISettingsStore& store, const StringTable& strings, IFileSystem& files,
                                     std::string_view fileName, FileMode mode);

// The first window with the class and title of the two string ids; an id of
// 0xFFFF, or one without a string, matches any class (title). 0 when none.
WindowHandle GetWindowHandle(IWindowSystem& windows, const StringTable& strings, CommonStringId classId,
                             CommonStringId titleId);

}  // namespace hestara::platform
