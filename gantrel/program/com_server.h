#pragma once
// Gantrel as a local server: the fixed identifiers that "RegServer" writes
// and "UnregServer" removes, and the run of either switch. The server exposes
// no classes, so its registration is the application identifier and the type
// library GANTRELLib (gantrel/gantrel.idl, built into gantrel.exe).
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "gantrel/program/command_line.h"
#include "platform/com_registration.h"

namespace gantrel {

// The application identifier, the default value of its key, and the program
// file's key that points back to it.
inline constexpr std::string_view kServerAppId = "{BC7D9F75-E0DA-4938-8340-C926D1257F84}";
inline constexpr std::string_view kServerAppName = "Gantrel";
inline constexpr std::string_view kServerProgramFile = "Gantrel.exe";
// The type library's identifier. gantrel/CMakeLists.txt reads it from this
// line for the IDL compiler, so the library built into the program and the
// one registered are the same.
inline constexpr std::string_view kTypeLibId = "{39B4DE28-4A10-4CAB-B988-11C13AA13A16}";
inline constexpr std::uint16_t kTypeLibMajor = 1;
inline constexpr std::uint16_t kTypeLibMinor = 0;

// Gantrel's identity, its type library in the running program's file.
hestara::platform::ComServerIdentity ServerIdentity();

// Runs the switch (not kNone): one line on out when done, on err when it
// failed. Returns the exit code: 0, or the system's result code.
int RunRegistrationSwitch(RegistrationSwitch which, std::FILE* out, std::FILE* err);

}  // namespace gantrel
