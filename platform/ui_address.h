#pragma once
// The page's address of a running program, read back for its user: the file
// "<program>-ui.url" that the user-interface service writes (ui_server.h)
// into the runtime directory, and whether that address still answers.
//
// The file holds a secret, so it is only believed when it is a regular file
// of this user's own that nobody else may read or write; anything else is
// refused, whatever it says.
#include <optional>
#include <string>
#include <string_view>

namespace hestara::platform {

enum class UiAddressFault {
  kNone,
  kNoFile,       // no such file: no program of this name runs with a page
  kNotPrivate,   // not a regular file of this user's own, or others may read or write it
  kMalformed,    // not one address with its secret, as the service writes it
  kUnsupported,  // this platform has no page
};

struct UiAddressRead {
  UiAddressFault fault = UiAddressFault::kNone;
  std::string path;     // the file that was read
  std::string address;  // "http://HOST:PORT/?s=SECRET" when fault is kNone
  std::string why;      // for people, when fault is not kNone
};

// "<program>-ui.url".
std::string UiAddressFileName(std::string_view programName);

// The parts of an address as the service writes it: "http://HOST:PORT/?s=SECRET"
// with a host of letters, digits, dots and dashes (or a bracketed IPv6 address),
// a port 1..65535 and a secret of 16 to 128 hexadecimal digits.
struct UiAddressParts {
  std::string host;
  int port = 0;
  std::string secret;
};
std::optional<UiAddressParts> ParseUiAddress(std::string_view text);

// Reads the address file of programName in directory, with the checks above.
UiAddressRead ReadUiAddress(const std::string& directory, std::string_view programName);

// Whether the page at the address answers with its state within timeoutMs
// (the secret admits the request, so only the program that wrote the file
// answers); the reason in *why when not.
bool UiPageAnswers(const UiAddressParts& address, int timeoutMs, std::string* why);

}  // namespace hestara::platform
