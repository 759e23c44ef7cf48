/*
 * Plans, writes and reads back the event log's ring. AppendEventEntry takes the size and the last
 * four bytes from the storage, lets PlanRingWrite turn them into positions, then writes the entry
 * and after it the new write offset. ParseEventLogEntries works on a whole image and uses the same
 * stored offset to tell a ring still filling from one that has wrapped. The only state carried
 * from one append to the next is in the stored bytes themselves, so the trailing offset must stay
 * the last thing in the file.
 */
#include "hestara/formats/event_log_file.h"

#include <algorithm>

#include "hestara/protocol/little_endian.h"

namespace hestara {

namespace {

std::array<std::uint8_t, 4> Le32(std::uint32_t v) { return PackLittleEndian32(v); }

std::uint32_t FromLe32(const std::uint8_t* p) { return ReadLittleEndian32({p, 4}); }

}  // namespace

EventEntry MakeEventEntry(std::int32_t time, std::uint8_t type, const std::uint8_t* bytes, int count) {
  EventEntry entry;
  entry.tCurrentTime = time;
  entry.bFunction = type;
  // A null pointer or a negative count gives n = 0, leaving the message all zero; the source below
  // then falls back to the entry's own array so that copy_n still gets a valid pointer.
  const int n = bytes == nullptr ? 0 : std::clamp(count, 0, 4);
  std::copy_n(bytes == nullptr ? entry.bMessage.data() : bytes, n, entry.bMessage.begin());
  return entry;
}

std::array<std::uint8_t, kEventEntrySize> EncodeEventEntry(const EventEntry& entry) {
  std::array<std::uint8_t, kEventEntrySize> out{};
  const auto time = Le32(static_cast<std::uint32_t>(entry.tCurrentTime));
  std::copy(time.begin(), time.end(), out.begin());
  out[4] = entry.bFunction;
  std::copy(entry.bMessage.begin(), entry.bMessage.end(), out.begin() + 5);
  return out;
}

EventEntry DecodeEventEntry(std::span<const std::uint8_t, kEventEntrySize> bytes) {
  EventEntry entry;
  entry.tCurrentTime = static_cast<std::int32_t>(FromLe32(bytes.data()));
  entry.bFunction = bytes[4];
  std::copy_n(bytes.begin() + 5, 4, entry.bMessage.begin());
  return entry;
}

RingWrite PlanRingWrite(std::int64_t fileSize, std::optional<std::uint32_t> storedOffset) {
  std::int64_t p = 0;
  // A ring filled exactly to its end stores 18000, which fails this test, so the next entry wraps
  // to 0.
  if (fileSize > 0 && storedOffset && *storedOffset < kEventRingBytes) p = *storedOffset;
  const std::int64_t q = p + kEventEntrySize;
  // The size once the entry is written, and the write offset's place in it.
  const std::int64_t size = std::max(fileSize, q);
  const std::int64_t c = size - 4;
  // While the ring fills, the entry overwrites the old offset, so the new one goes behind it: with
  // 13 bytes and a stored 9, the entry takes 9..17, the offset goes to 18 and the file becomes 22
  // bytes. On later passes q lies well before c and the offset is rewritten in place.
  return {p, q >= c ? size : c, static_cast<std::uint32_t>(q)};
}

void AppendEventEntry(IEventLogStorage& storage, const EventEntry& entry) {
  const std::int64_t size = storage.Size();
  std::optional<std::uint32_t> stored;
  // The offset has to be read before the entry is written, because in a growing file the entry
  // lands on these very bytes. A failed read leaves stored empty, which restarts the ring at 0.
  if (size >= 4) {
    std::array<std::uint8_t, 4> last{};
    if (storage.ReadAt(size - 4, last)) stored = FromLe32(last.data());
  }
  const RingWrite plan = PlanRingWrite(std::max<std::int64_t>(size, 0), stored);
  storage.WriteAt(plan.entryOffset, EncodeEventEntry(entry));
  storage.WriteAt(plan.offsetOffset, Le32(plan.nextOffset));
}

bool MemoryEventLog::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) {
  // All or nothing: a range reaching past the end fails and leaves out untouched.
  if (offset < 0 || offset + static_cast<std::int64_t>(out.size()) > Size()) return false;
  std::copy_n(bytes_.begin() + offset, out.size(), out.begin());
  return true;
}

bool MemoryEventLog::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
  if (offset < 0) return false;
  const auto end = static_cast<std::size_t>(offset) + data.size();
  // Writing past the end grows the image, with zeros in any gap; writing inside it keeps the size.
  if (end > bytes_.size()) bytes_.resize(end, 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + offset);
  return true;
}

std::optional<std::uint32_t> StoredWriteOffset(std::span<const std::uint8_t> file) {
  if (file.size() < 4) return std::nullopt;
  return FromLe32(file.data() + file.size() - 4);
}

std::vector<EventEntry> ParseEventLogEntries(std::span<const std::uint8_t> file) {
  std::vector<EventEntry> entries;
  const auto offset = StoredWriteOffset(file);
  if (!offset) return entries;
  // Whole entries before the offset bytes, at most the ring.
  const std::int64_t area = std::min<std::int64_t>(static_cast<std::int64_t>(file.size()) - 4, kEventRingBytes);
  auto at = [&](std::int64_t pos) {
    return DecodeEventEntry(std::span<const std::uint8_t, kEventEntrySize>(file.data() + pos, kEventEntrySize));
  };
  const std::int64_t p = *offset;
  // A filling ring has p equal to area (22 bytes: both 18), so no entry fits at p and reading
  // starts at 0. A full ring with p = 9 reads 9..17991 first and the entry at 0 last, as the
  // newest.
  if (p + kEventEntrySize <= area) {
    // Wrapped: from the write offset to the end of the ring, then from 0 up to it.
    for (std::int64_t pos = p; pos + kEventEntrySize <= area; pos += kEventEntrySize) entries.push_back(at(pos));
    for (std::int64_t pos = 0; pos + kEventEntrySize <= p; pos += kEventEntrySize) entries.push_back(at(pos));
  } else {
    for (std::int64_t pos = 0; pos + kEventEntrySize <= area; pos += kEventEntrySize) entries.push_back(at(pos));
  }
  return entries;
}

}  // namespace hestara
