/*
 * Reads and writes the stored COM port: its number as a 32-bit value under the suite key, its text
 * as a subkey's default value.
 */
#include "gantrel/program/bridge_settings.h"

namespace gantrel {

std::optional<std::uint32_t> CBridgeSettings::ReadComIndex() { return store_.GetDword(hestara::kSuiteKey, hestara::kComIndexName); }

bool CBridgeSettings::WriteComIndex(std::uint32_t value) {
  return store_.SetDword(hestara::kSuiteKey, hestara::kComIndexName, value);
}

bool CBridgeSettings::WriteComPort(std::string_view text) {
  return store_.SetDefault(hestara::kSuiteSubKey<kComPortSetting>, text);
}

}  // namespace gantrel
