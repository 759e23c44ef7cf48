// zorvctl request CODE: any copy-data request to the bridge.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

// "AA BB", "aa,bb" or "AABB": pairs of hexadecimal digits.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
  // Digits collect in a group until a separator or the end of the text, then the group is turned
  // into bytes. Empty text gives an empty vector, not nullopt.
  std::vector<std::uint8_t> out;
  std::string digits;
  auto flush = [&]() -> bool {
    // Each group must hold whole pairs by itself: "AABB CC" gives three bytes, while "A ABB" is
    // refused although its digits add up to an even count.
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      // stoul cannot throw here, as the group holds nothing but hexadecimal digits, two at a time.
      out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    digits.clear();
    return true;
  };
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
    } else if (c == ' ' || c == ',' || c == '\t') {
      // Repeated separators are harmless, since flushing an empty group adds nothing; "AA, BB"
      // works.
      if (!flush()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // The last group has no separator after it and must be flushed here.
  if (!flush()) return std::nullopt;
  return out;
}

// Option texts as typed; the runner converts the ones that were given.
struct Args {
  std::string code;
  std::string hex;
  std::string text;
  std::string u32;
  std::string size;
};

const zorvctl::Registration reg("request", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "request",
      "send any copy-data request to the bridge window and print REPLY <value>; exit codes as for send "
      "(2: bad arguments)");
  auto args = std::make_shared<Args>();
  sub->add_option("CODE", args->code, "the request code (dwData), decimal or 0x hexadecimal")->required();
  auto* hex = sub->add_option("--hex", args->hex, "the payload as hexadecimal bytes, for example 'AA BB'");
  auto* text = sub->add_option("--text", args->text, "the payload as text with its terminating zero");
  auto* u32 = sub->add_option("--u32", args->u32, "the payload as one 32-bit little-endian value");
  // At most one payload form can be given; with none of them the payload starts out empty.
  hex->excludes(text)->excludes(u32);
  text->excludes(u32);
  auto* size = sub->add_option("--size", args->size,
                  "cbData: the byte count sent; smaller than the payload cuts it, larger pads it with zeros");
  // The option pointers are copied into the runner; the options belong to the app in main, which
  // outlives the call.
  return [&common, args, hex, text, u32, size]() -> int {
    std::uint32_t code = 0;
    if (!zorvctl::ParseU32(args->code, &code)) {
      std::fprintf(stderr, "zorvctl: bad request code \"%s\"\n", args->code.c_str());
      return zorvctl::kExitUsage;
    }
    std::vector<std::uint8_t> data;
    // The count tells whether the option was given, not whether its text is empty: --text "" still
    // sends one zero byte.
    if (hex->count()) {
      auto bytes = ParseHex(args->hex);
      if (!bytes) {
        std::fprintf(stderr, "zorvctl: bad hexadecimal bytes \"%s\"\n", args->hex.c_str());
        return zorvctl::kExitUsage;
      }
      data = *bytes;
    } else if (text->count()) {
      data.assign(args->text.begin(), args->text.end());
      data.push_back(0);
    } else if (u32->count()) {
      std::uint32_t v = 0;
      if (!zorvctl::ParseU32(args->u32, &v)) {
        std::fprintf(stderr, "zorvctl: bad 32-bit value \"%s\"\n", args->u32.c_str());
        return zorvctl::kExitUsage;
      }
      // Lowest byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    if (size->count()) {
      std::uint32_t cbData = 0;
      // The bound is checked before the resize, so a huge number cannot cause a huge allocation.
      if (!zorvctl::ParseU32(args->size, &cbData) || cbData > hestara::platform::kMaxCopyDataBytes) {
        std::fprintf(stderr, "zorvctl: bad size \"%s\" (at most %u)\n", args->size.c_str(),
                     hestara::platform::kMaxCopyDataBytes);
        return zorvctl::kExitUsage;
      }
      // --text AB is 41 42 00: with --size 2 it is cut to 41 42, with --size 5 it becomes 41 42 00
      // 00 00. With no payload option, --size 4 sends four zero bytes.
      data.resize(cbData, 0);
    }
    return zorvctl::SendToBridge(common, code, data);
  };
});

}  // namespace
