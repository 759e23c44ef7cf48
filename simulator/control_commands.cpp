/*
 * Turns one text line into calls on the simulator core and a reply string. ExecuteControl
 * lower-cases the first word, compares it with the commands in turn and leaves the remaining text
 * to the branch that matches; the fault and module commands have helpers of their own. NextWord
 * consumes words from the front of a shared view, so the order of its calls is the order of the
 * arguments. The parsers return nullopt for text they reject, and the branches using them answer
 * with an error before touching the core.
 */
#include "simulator/control_commands.h"

#include <cctype>
#include <charconv>

#include "hestara/protocol/codes.h"

namespace rv22t {

namespace {

// The casts keep bytes above 127 from reaching isspace as negative values, for which its behaviour
// is undefined.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits off the first word; the rest is trimmed.
std::string_view NextWord(std::string_view& rest) {
  // For " module  A1 lamp" this returns "module" and leaves "A1 lamp". With nothing left it
  // returns an empty view, which callers treat as a missing argument.
  rest = Trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  auto word = rest.substr(0, end);
  rest = Trim(rest.substr(end));
  return word;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// from_chars accepts neither leading blanks nor a plus sign, and the end-pointer test refuses
// trailing text, so "5x" and an empty string both give nullopt.
std::optional<int> ParseCount(std::string_view s) {
  int value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size() || value < 0 || value > 1'000'000) return std::nullopt;
  return value;
}

// Yields the protocol code that FindLetterCode gives for the letter, unlike ParseAddress, which
// computes with the letter's position.
std::optional<std::uint8_t> ParseHouseCode(std::string_view s) {
  if (s.size() != 1) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (letter < 'A' || letter > 'P') return std::nullopt;
  return hestara::FindLetterCode(letter);
}

ControlResult Ok(std::string text = {}) { return {text.empty() ? "ok" : "ok " + text, false}; }
ControlResult Error(const std::string& text) { return {"error " + text, false}; }

ControlResult Fault(Rv22tCore& core, std::string_view rest) {
  const auto kind = Lower(NextWord(rest));
  if (kind == "clear") {
    if (!rest.empty()) return Error("usage: fault clear");
    core.FaultClear();
    return Ok();
  }
  if (kind == "noise") {
    auto bytes = ParseHexBytes(rest);
    if (!bytes || bytes->empty()) return Error("usage: fault noise HEX");
    core.FaultNoise(*bytes);
    return Ok();
  }
  // Parsed before the kind is checked: a known kind with a bad count gets its own usage text,
  // while an unknown kind falls through to the general one.
  const auto count = ParseCount(rest);
  if (kind == "checksum" || kind == "silent" || kind == "ready") {
    if (!count) return Error("usage: fault " + kind + " N");
    if (kind == "checksum") core.FaultChecksum(*count);
    if (kind == "silent") core.FaultSilent(*count);
    if (kind == "ready") core.FaultReady(*count);
    return Ok();
  }
  return Error("usage: fault checksum N | silent N | ready N | noise HEX | clear");
}

ControlResult ModuleCommand(Rv22tCore& core, std::string_view rest) {
  // Three words are taken off in order; text still left after the third makes the command too long
  // and is refused below.
  const auto address = ParseAddress(NextWord(rest));
  const auto kindName = Lower(NextWord(rest));
  const auto levelText = NextWord(rest);
  if (!address || !rest.empty()) return Error("usage: module ADDR lamp|appliance|twoway [LEVEL] | module ADDR none");
  if (kindName == "none") {
    if (!levelText.empty()) return Error("usage: module ADDR none");
    return core.RemoveModule(*address) ? Ok() : Error("no module at that address");
  }
  const auto kind = ModuleKindOfName(kindName);
  if (!kind) return Error("usage: module ADDR lamp|appliance|twoway [LEVEL] | module ADDR none");
  int level = 0;
  if (!levelText.empty()) {
    auto parsed = ParseCount(levelText);
    // ParseCount allows far larger numbers, so the percent limit is applied here. Without a level
    // the module starts at 0.
    if (!parsed || *parsed > 100) return Error("level must be 0..100");
    level = *parsed;
  }
  core.SetModule(*address, *kind, level);
  return Ok();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // Holds the high digit of an unfinished byte, or -1 between bytes. For "6A" it becomes 6, then
  // the A gives 6 << 4 | 10 = 106. Empty or blank text gives an empty vector, not nullopt, so
  // callers that need data test for that too.
  int pending = -1;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') {
      // A blank may separate bytes but not split one: "0 2" is refused.
      if (pending >= 0) return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    const int digit = std::isdigit(static_cast<unsigned char>(ch))
                          ? ch - '0'
                          : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
    if (pending < 0) {
      pending = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(pending << 4 | digit));
      pending = -1;
    }
  }
  if (pending >= 0) return std::nullopt;
  return bytes;
}

std::optional<std::uint8_t> ParseAddress(std::string_view text) {
  // One letter and one or two digits.
  if (text.size() < 2 || text.size() > 3) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'P') return std::nullopt;
  int unit = 0;
  auto [p, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), unit);
  if (ec != std::errc() || p != text.data() + text.size() || unit < 1 || unit > 16) return std::nullopt;
  // A1 gives 0 and P16 gives 15 * 16 + 16 - 1 = 255, so the whole range fits in a byte.
  return static_cast<std::uint8_t>((letter - 'A') * 16 + unit - 1);
}

ControlResult ExecuteControl(Rv22tCore& core, std::string_view line) {
  std::string_view rest = line;
  const auto command = Lower(NextWord(rest));
  if (command.empty()) return Error("empty command");

  if (command == "powerline") {
    if (rest.empty()) return Error("usage: powerline TEXT");
    auto error = core.HearPowerline(rest);
    return error.empty() ? Ok() : Error(error);
  }
  if (command == "upload") {
    auto bytes = ParseHexBytes(rest);
    // QueueUpload applies the same limits; testing them here lets the reply name them.
    if (!bytes || bytes->empty() || bytes->size() > 255) return Error("usage: upload HEX (1 to 255 bytes)");
    core.QueueUpload(std::move(*bytes));
    return Ok();
  }
  if (command == "powerfail") {
    if (!rest.empty()) return Error("usage: powerfail");
    core.PowerFail();
    return Ok();
  }
  if (command == "macro") {
    auto bytes = ParseHexBytes(rest);
    if (!bytes || bytes->size() != 2) return Error("usage: macro HH LL");
    core.MacroNotice((*bytes)[0], (*bytes)[1]);
    return Ok();
  }
  if (command == "fault") return Fault(core, rest);
  if (command == "module") return ModuleCommand(core, rest);
  if (command == "battery") {
    const auto value = Lower(rest);
    if (value == "low") {
      core.SetBatteryLow(true);
    } else if (value == "ok") {
      core.SetBatteryLow(false);
    } else {
      return Error("usage: battery low|ok");
    }
    return Ok();
  }
  if (command == "hail-ack") {
    const auto word = NextWord(rest);
    const auto value = Lower(rest);
    // Handled before ParseHouseCode, which would refuse "none" for its length.
    if (Lower(word) == "none" && rest.empty()) {
      core.ClearHailAcks();
      return Ok();
    }
    const auto house = ParseHouseCode(word);
    if (!house || (value != "" && value != "on" && value != "off")) {
      return Error("usage: hail-ack HOUSE [on|off] | hail-ack none");
    }
    // A house without a second word answers, just as with "on".
    core.SetHailAck(*house, value != "off");
    return Ok();
  }
  if (command == "state") {
    if (!rest.empty()) return Error("usage: state");
    return Ok(core.StateLine());
  }
  if (command == "memory") {
    if (!rest.empty()) return Error("usage: memory");
    return Ok(core.MemoryHex());
  }
  if (command == "quit") {
    if (!rest.empty()) return Error("usage: quit");
    // The core is not told; the flag leaves it to the caller to send the reply and then end.
    return {"ok bye", true};
  }
  if (command == "help") {
    return Ok(
        "commands: powerline TEXT | upload HEX | powerfail | macro HH LL | fault checksum N|silent N|ready "
        "N|noise HEX|clear | module ADDR lamp|appliance|twoway|none [LEVEL] | battery low|ok | hail-ack "
        "HOUSE [on|off]|none | state | memory | quit");
  }
  return Error("unknown command: " + command + " (try help)");
}

}  // namespace rv22t
