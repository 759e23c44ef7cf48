#pragma once
// The command text of a client's copy-data request (codes 3 and 4096), taken
// the same way by both bridges: at most a given number of characters of the
// payload, never past the bytes the record carries, up to its first zero
// byte. How many characters a request may carry is each bridge's own rule,
// computed from cbData by the two limits below.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hestara/protocol/client_requests.h"

namespace hestara {

// The record's bytes: cbData bytes at lpData, none without data.
std::span<const std::uint8_t> PayloadOf(const CopyDataRecord& cds);

// At most maxChars characters of the payload, up to its first zero byte.
std::string CommandTextOf(const CopyDataRecord& cds, std::size_t maxChars);

// The serial bridge: cbData - 1 characters of the low 16 bits of cbData
// only, never more than capacity.
std::size_t SerialBridgeTextLimit(std::uint32_t cbData, std::size_t capacity);
// The older bridge: cbData - 1 characters, never more than its buffer of
// (low 16 bits of cbData) + 1 bytes holds.
std::size_t DriverBridgeTextLimit(std::uint32_t cbData);

}  // namespace hestara
