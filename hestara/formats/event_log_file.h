#pragma once
// "zorv.log": the event log, a ring of 9-byte entries followed by the write
// offset.
//
// Entry (9 bytes, packed, little-endian): tCurrentTime (signed 32-bit),
// bFunction (type: 5 address, 6 function), bMessage (4 bytes, unused ones 0).
//
// At most 2000 entries at offsets 0, 9, ..., 17991. The last 4 bytes of the
// file always hold the offset of the next entry (unsigned 32-bit). While the
// ring fills, the file is 9 * k + 4 bytes. When the entry at 17991 is written
// on the second pass, the position after it (18000) equals the file size - 4,
// so the offset is appended and the file grows once from 18004 to 18008
// bytes; bytes 18000..18003 then keep 17991 and are never read again.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hestara/protocol/event_sink.h"

namespace hestara {

inline constexpr std::int64_t kEventEntrySize = 9;
inline constexpr std::int64_t kEventLogEntries = 2000;
inline constexpr std::int64_t kEventRingBytes = kEventEntrySize * kEventLogEntries;  // 18000


struct EventEntry {
  std::int32_t tCurrentTime = 0;
  std::uint8_t bFunction = 0;
  std::array<std::uint8_t, 4> bMessage{};
  bool operator==(const EventEntry&) const = default;
};

// The first min(count, 4) bytes, the rest zero.
EventEntry MakeEventEntry(std::int32_t time, std::uint8_t type, const std::uint8_t* bytes, int count);
std::array<std::uint8_t, kEventEntrySize> EncodeEventEntry(const EventEntry& entry);
EventEntry DecodeEventEntry(std::span<const std::uint8_t, kEventEntrySize> bytes);

// Where one entry goes and where the write offset is written afterwards.
struct RingWrite {
  std::int64_t entryOffset;   // p
  std::int64_t offsetOffset;  // where the 4 bytes of q go
  std::uint32_t nextOffset;   // q = p + 9
};

// fileSize: the size before the entry is written; storedOffset: the last 4
// bytes of the file (nullopt when the file is shorter than 4 bytes or they
// could not be read). An empty file, a missing offset, or one of 18000 or
// more, puts the entry at 0.
RingWrite PlanRingWrite(std::int64_t fileSize, std::optional<std::uint32_t> storedOffset);

// The file as byte storage, so that the one algorithm serves the bridges'
// files and in-memory images alike. Failures are reported and ignored.
class IEventLogStorage {
 public:
  virtual ~IEventLogStorage() = default;
  virtual std::int64_t Size() = 0;
  virtual bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
  virtual bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) = 0;
};

// Writes one entry and the new write offset.
void AppendEventEntry(IEventLogStorage& storage, const EventEntry& entry);

// An in-memory file (tools and tests).
class MemoryEventLog : public IEventLogStorage {
 public:
  MemoryEventLog() = default;
  explicit MemoryEventLog(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) override;
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The entries of a log file, oldest first. The newest lies just before the
// write offset; the oldest lies at the write offset when an entry is there
// (the ring has wrapped), else at 0. A file shorter than 4 bytes holds none;
// a foreign write offset (18000 or more, or past the entries) reads the
// entries from 0.
std::vector<EventEntry> ParseEventLogEntries(std::span<const std::uint8_t> file);

// The write offset stored in a file's last 4 bytes.
std::optional<std::uint32_t> StoredWriteOffset(std::span<const std::uint8_t> file);

}  // namespace hestara
