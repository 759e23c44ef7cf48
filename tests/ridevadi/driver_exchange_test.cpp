/*
 * Drives the driver's exchange with the interface by hand and compares the flags, the buffer, the
 * bytes written and the number of posts it leaves. Scripts of short steps describe the talk
 * between bridge, driver and interface; Rig turns each step into calls and plays the line, feeding
 * back echoes and ended writes. The tables pair a script with the state it must end in. The tests
 * after the tables look at refused values and sizes, limits, a lost line and deadlines, partly
 * through direct calls. Time is a number handed to the calls, so no test waits.
 */
#include "ridevadi/exchange/driver_exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ridevadi {
namespace {

using hestara::tagDRVDATA;

// Upper case with single spaces and nothing at the ends, because the results are compared as text
// with the strings in the cases. t holds a space, two digits and the closing zero.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char t[4];
  for (auto b : bytes) {
    std::snprintf(t, sizeof t, out.empty() ? "%02X" : " %02X", b);
    out += t;
  }
  return out;
}

std::vector<std::uint8_t> Bytes(std::istringstream& in) {
  std::vector<std::uint8_t> out;
  std::string word;
  while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

// The driver program around the exchange: a line that takes every byte at
// once (and, with "E", echoes it), a clock moved by hand, the notifications
// counted. Steps, separated by ';':
//   B tx=1 rx=0 cs=6A pos=0 inf=0   the bridge writes the block (code 6)
//   S 04 66                         the bridge sends bytes (code 4), written at once
//   H 04 66                         the same, but the writes end only at "C"
//   C                               the writes under way end
//   R 6A 55                         bytes from the interface
//   T 501                           the clock moves on (ms), nothing to read
//   E                               the line echoes every byte from now on
//   O                               a handle is opened
struct Rig {
  CDriverExchange exchange;
  std::int64_t now = 1000;
  bool echo = false;
  bool hold = false;
  int posts = 0;
  std::vector<std::uint8_t> written;
  std::vector<std::string> notes;
  std::vector<bool> blockResults;

  // Adds up one result and then acts as the line for the byte in it. A write that ends may bring
  // the next byte, so Take calls itself until the queue is empty: S 04 66 gives 04, the end of
  // that write gives 66, and the end of that gives nothing.
  void Take(const ExchangeResult& r) {
    posts += r.iPosts;
    notes.insert(notes.end(), r.notes.begin(), r.notes.end());
    if (!r.write) return;
    written.push_back(*r.write);
    const std::uint8_t byte = *r.write;
    // The echo arrives before the write is reported as ended, so the exchange sees it with the
    // write still under way.
    if (echo) Take(exchange.ByteReceived(byte, now));
    // With hold the first byte stays under way and the rest wait, which is why an H 04 66 without
    // a C leaves just 04 in written.
    if (!hold) Take(exchange.WriteCompleted(now));
  }

  void Run(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
      std::istringstream in(step);
      std::string op;
      if (!(in >> op)) continue;
      if (op == "B") {
        // A field the step does not name keeps the value it has now, as when the bridge reads the
        // block, changes it and writes it back.
        tagDRVDATA block = exchange.Data();
        std::string field;
        while (in >> field) {
          const auto eq = field.find('=');
          const auto name = field.substr(0, eq);
          // Checksums are hex as on the line, the other fields decimal: rx=16 is the flag 16,
          // cs=68 the byte 0x68.
          const auto value = static_cast<std::uint8_t>(std::stoul(field.substr(eq + 1), nullptr, name == "cs" ? 16 : 10));
          if (name == "tx") block.bTransmitFlags = value;
          else if (name == "rx") block.bReceivedFlags = value;
          else if (name == "cs") block.bCheckSum = value;
          else if (name == "pos") block.bPos = value;
          else if (name == "inf") block.bInformOffset = value;
          else if (name == "model") block.bInterface = value;
          else ADD_FAILURE() << "unknown field " << name;
        }
        const auto bytes = hestara::PackDriverData(block);
        const auto r = exchange.WriteBlock(bytes, now);
        blockResults.push_back(r.bOk);
        Take(r);
      } else if (op == "S" || op == "H") {
        // hold lasts beyond this step, until a C or an S ends it, so bytes received in between
        // meet an unfinished write.
        hold = op == "H";
        const auto bytes = Bytes(in);
        const auto r = exchange.SendBytes(bytes, now);
        EXPECT_TRUE(r.bOk) << step;
        Take(r);
      } else if (op == "C") {
        hold = false;
        while (exchange.Writing()) Take(exchange.WriteCompleted(now));
      } else if (op == "R") {
        // The bytes of one step share one time; a gap comes from a T step.
        for (auto b : Bytes(in)) Take(exchange.ByteReceived(b, now));
      } else if (op == "T") {
        int ms = 0;
        in >> ms;
        // Advance gets the new time before the next byte does, so an overdue collection is dropped
        // by the clock and not by the byte that follows.
        now += ms;
        Take(exchange.Advance(now));
      } else if (op == "E") {
        echo = true;
      } else if (op == "O") {
        Take(exchange.HandleOpened());
      } else {
        ADD_FAILURE() << "unknown step " << step;
      }
    }
  }

  std::string Buffer(int n) const {
    const auto& d = exchange.Data();
    return Hex(std::vector<std::uint8_t>(d.bBuffer, d.bBuffer + n));
  }
};

struct Case {
  const char* name;
  const char* script;
  int tx, rx, pos;
  const char* buffer;   // the first bytes of bBuffer
  const char* written;  // every byte written to the line
  int posts;
};

// A case checks as many buffer bytes as it lists: 03 02 66 62 gives 4, and an empty string
// compares nothing. The count is returned as text and turned back into a number by the caller.
std::string CountBytes(const char* hex) {
  std::istringstream in(hex);
  return std::to_string(Bytes(in).size());
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
// The name becomes part of the test's name, so it may hold letters, digits and underscores alone
// and must be unique in its table.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class ExchangeCases : public ::testing::TestWithParam<Case> {};

TEST_P(ExchangeCases, FlagsBufferBytesAndPosts) {
  const Case& c = GetParam();
  Rig rig;
  rig.Run(c.script);
  // The exchange's own notes go into the failure messages, since the end state alone does not show
  // at which step a script went astray.
  std::string notes;
  for (const auto& n : rig.notes) notes += "\n  # " + n;
  const auto& d = rig.exchange.Data();
  EXPECT_EQ(d.bTransmitFlags, c.tx) << notes;
  EXPECT_EQ(d.bReceivedFlags, c.rx) << notes;
  EXPECT_EQ(d.bPos, c.pos) << notes;
  EXPECT_EQ(rig.Buffer(std::stoi(CountBytes(c.buffer))), c.buffer) << notes;
  EXPECT_EQ(Hex(rig.written), c.written) << notes;
  EXPECT_EQ(rig.posts, c.posts) << notes;
}

// Byte values: A1's address chunk 04 66 has the checksum 6A, the function
// chunk 06 62 the checksum 68.
INSTANTIATE_TEST_SUITE_P(
    Transmit, ExchangeCases,
    ::testing::Values(
        Case{"address_chunk_through_2_and_4", "B tx=1 cs=6A; S 04 66; R 6A", 2, 0, 0, "", "04 66", 1},
        Case{"ready_after_the_acknowledge", "B tx=1 cs=6A; S 04 66; R 6A; S 00; R 55", 4, 0, 0, "", "04 66 00", 2},
        Case{"a1_on_both_chunks", "B tx=1 cs=6A; S 04 66; R 6A; S 00; R 55; B tx=1 cs=68; S 06 62; R 68; S 00; R 55",
             4, 0, 0, "", "04 66 00 06 62 00", 4},
        Case{"wrong_checksum_is_a_stray", "B tx=1 cs=6A; S 04 66; R 6B", 1, 0, 0, "6B", "04 66", 1},
        Case{"checksum_before_the_bytes_are_written_does_not_count", "B tx=1 cs=6A; H 04 66; R 6A", 1, 0, 0, "6A",
             "04", 1},
        Case{"checksum_after_the_write_ends_counts", "B tx=1 cs=6A; H 04 66; R 6A; C; R 6A", 2, 0, 0, "6A", "04 66",
             2},
        Case{"block_before_its_bytes_does_not_take_an_earlier_byte", "R 37; B tx=1 cs=37; R 37", 1, 0, 0, "37", "",
             2},
        Case{"ready_before_the_acknowledge_is_written_is_a_stray_without_post",
             "B tx=1 cs=6A; S 04 66; R 6A; R 55", 2, 0, 0, "55", "04 66", 1},
        Case{"ready_after_a_late_acknowledge", "B tx=1 cs=6A; S 04 66; R 6A; R 55; S 00; R 55", 4, 0, 0, "55",
             "04 66 00", 2},
        Case{"other_byte_instead_of_ready", "B tx=1 cs=6A; S 04 66; R 6A; S 00; R AA", 2, 0, 0, "AA", "04 66 00", 1},
        Case{"poll_crossing_a_transmission_is_kept", "B tx=1 cs=6A; S 04 66; R 5A", 1, 0, 0, "5A", "04 66", 1},
        Case{"a_retry_empties_the_kept_stray", "B tx=1 cs=6A; S 04 66; R 5A; B tx=0; B tx=1 cs=6A", 1, 0, 0, "00",
             "04 66", 1},
        Case{"stray_at_the_written_position", "B tx=1 cs=6A pos=7; S 04 66; R 37", 1, 0, 7, "00 00 00 00 00 00 00 37",
             "04 66", 1}),
    CaseName);

// An upload starts with its length, which is kept too: after 5A and C3 the bytes 03 02 66 62 fill
// places 0 to 3 and leave pos 4 and flag 2. A gap of 499 ms is allowed, one of 500 drops the
// collection and puts pos back to 0. A stray goes to the place pos names and does not move it, so
// 66 and 62 after the drop both land at 0 and leave 62 02. A stray is posted when the exchange is
// idle, as with 37 alone, but not while a poll or an upload waits for the bridge.
INSTANTIATE_TEST_SUITE_P(
    Receive, ExchangeCases,
    ::testing::Values(
        Case{"status_reply_then_the_drivers_own_acknowledge",
             "B rx=8; S 8B; R 00 10 00 1E 69 06 1F 04 20 12 04 00 00 00", 0, 16, 14,
             "00 10 00 1E 69 06 1F 04 20 12 04 00 00 00", "8B 00", 1},
        Case{"status_reply_bytes_before_the_request_is_written_are_strays", "B rx=8; H 8B; R 11; C; R 00 01 02", 0, 8,
             0, "00 01 02", "8B", 1},
        Case{"status_reply_of_an_rp20t_request", "B rx=8; S 6B; R 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", 0, 16,
             14, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", "6B 00", 1},
        Case{"status_reply_dropped_after_a_gap", "B rx=8; S 8B; R 01 02 03; T 501; R 04", 0, 8, 0, "04 02 03", "8B",
             1},
        Case{"poll", "R 5A", 0, 1, 0, "", "", 1},
        Case{"poll_and_upload", "R 5A; S C3; R 03 02 66 62", 0, 2, 4, "03 02 66 62", "C3", 2},
        Case{"poll_repeated_after_the_answer", "R 5A; S C3; R 5A; S C3; R 02 01 66", 0, 2, 3, "02 01 66", "C3 C3",
             3},
        Case{"poll_repeated_before_the_answer_is_not_posted_again", "R 5A; R 5A; S C3; R 02 01 66", 0, 2, 3,
             "02 01 66", "C3", 2},
        Case{"length_before_the_answer_is_a_stray", "R 5A; R 03; S C3; R 02 01 66", 0, 2, 3, "02 01 66", "C3", 2},
        Case{"upload_of_254_bytes_is_the_longest", "R 5A; S C3; R FE", 0, 1, 0, "FE", "C3", 1},
        Case{"length_0_refused", "R 5A; S C3; R 00; R 01 66", 0, 1, 0, "66", "C3", 1},
        Case{"length_255_refused", "R 5A; S C3; R FF; R 01 66", 0, 1, 0, "66", "C3", 1},
        Case{"upload_dropped_after_500_ms", "R 5A; S C3; R 03 02; T 500; R 66 62", 0, 1, 0, "62 02", "C3", 1},
        Case{"upload_just_in_time", "R 5A; S C3; R 03 02; T 499; R 66; T 499; R 62", 0, 2, 4, "03 02 66 62", "C3",
             2},
        Case{"no_length_within_500_ms", "R 5A; S C3; T 500; R 02 01 66", 0, 1, 0, "66", "C3", 1},
        Case{"a_late_poll_answer_still_gets_its_upload", "R 5A; T 5000; S C3; R 02 01 66", 0, 2, 3, "02 01 66", "C3",
             2},
        Case{"macro_notice", "R 5B 12 34", 0, 4, 2, "12 34", "", 1},
        Case{"macro_notice_dropped_after_a_gap", "R 5B 12; T 500; R 34", 0, 0, 0, "34", "", 1},
        Case{"time_request", "R A5", 0, 32, 0, "", "", 1},
        Case{"rp20t_time_request", "R A6", 0, 33, 0, "", "", 1},
        Case{"stray_while_idle", "R 37", 0, 0, 0, "37", "", 1},
        Case{"stray_while_an_upload_waits_for_the_bridge", "R 5A; S C3; R 02 01 66; R 37", 0, 2, 3, "02 01 66 37",
             "C3", 2},
        Case{"stray_while_a_poll_waits_for_its_answer", "R 5A; R 37", 0, 1, 0, "37", "", 1},
        Case{"bridge_time_out_found_a_poll", "B rx=1; S C3; R 02 01 66", 0, 2, 3, "02 01 66", "C3", 1},
        Case{"bridge_posted_the_poll_to_itself_a_repeat_waits_for_its_answer", "B rx=1; R 5A; S C3; R 5A", 0, 1, 0,
             "", "C3", 1},
        Case{"macro_notice_given_up_by_a_transmission", "R 5B 12; B tx=1 cs=6A; R 34", 1, 0, 0, "34", "", 1},
        Case{"no_post_for_a_poll_while_ready_waits_for_the_bridge",
             "B tx=1 cs=6A; S 04 66; R 6A; S 00; R 55; R 5A", 4, 0, 0, "5A", "04 66 00", 2},
        Case{"bridge_gives_the_poll_up", "R 5A; S C3; R 03 02; B rx=0; R 66", 0, 0, 0, "66 02", "C3", 2}),
    CaseName);

// inf=1 or inf=2 turns reflection on, and the echo of a written byte is then swallowed. Without it
// 04 and 66 come in as strays: both land at place 0, leaving 66, and each is posted, which with
// the checksum makes 3 posts instead of 1. The last case gets the same result because opening a
// handle turns reflection off again.
INSTANTIATE_TEST_SUITE_P(
    Reflection, ExchangeCases,
    ::testing::Values(
        Case{"echoes_dropped", "E; B tx=1 cs=6A inf=2; S 04 66; R 6A; S 00; R 55", 4, 0, 0, "", "04 66 00", 2},
        Case{"echoes_without_reflection_are_strays", "E; B tx=1 cs=6A; S 04 66; R 6A", 2, 0, 0, "66", "04 66", 3},
        Case{"echo_of_the_drivers_own_acknowledge",
             "E; B rx=8 inf=1; S 8B; R 00 10 00 1E 69 06 1F 04 20 12 04 00 00 00; R 37", 0, 16, 14,
             "00 10 00 1E 69 06 1F 04 20 12 04 00 00 00 37", "8B 00", 1},
        Case{"an_open_turns_reflection_off", "E; B tx=1 cs=6A inf=2; O; S 04 66; R 6A", 2, 0, 0, "66", "04 66", 3}),
    CaseName);

TEST(DriverExchange, BlockWriteTakesTheBridgesFieldsAndKeepsTheBuffer) {
  Rig rig;
  rig.Run("R 5B 12 34");
  tagDRVDATA block;
  block.bTransmitFlags = 1;
  block.bReceivedFlags = 0;
  block.bCheckSum = 0x6A;
  block.bPos = 0;
  block.bInterface = hestara::kModelRP20T;
  block.bInformOffset = 2;
  // The bridge sends the whole block, buffer included; this byte must not replace the 34 that the
  // macro notice left at the same place.
  block.bBuffer[1] = 0x99;
  const auto r = rig.exchange.WriteBlock(hestara::PackDriverData(block), rig.now);
  ASSERT_TRUE(r.bOk);
  const auto& d = rig.exchange.Data();
  EXPECT_EQ(d.bTransmitFlags, 1);
  EXPECT_EQ(d.bCheckSum, 0x6A);
  EXPECT_EQ(d.bInterface, hestara::kModelRP20T);
  EXPECT_EQ(d.bInformOffset, 2);
  EXPECT_EQ(d.bBuffer[1], 0x34);  // the driver's bytes stay
}

TEST(DriverExchange, BlockWritesWithValuesTheBridgeNeverSetsFailAndChangeNothing) {
  // Accepted are 0 and 1 as transmit flag and 0, 1, 8, 32 and 33 as received flag. 2, 4 and 16 are
  // values the driver sets itself, and a good flag on one side does not help a bad one on the
  // other, as with 1 and 34.
  struct Bad {
    int tx, rx;
  };
  for (const Bad bad : {Bad{2, 0}, Bad{4, 0}, Bad{3, 0}, Bad{255, 0}, Bad{0, 2}, Bad{0, 4}, Bad{0, 16}, Bad{0, 9},
                        Bad{1, 34}, Bad{0, 255}}) {
    Rig rig;
    // A poll first, so the block is not all zeros and a partly taken write would change something
    // that can be compared.
    rig.Run("R 5A");
    const auto before = rig.exchange.ReadBlock();
    tagDRVDATA block;
    block.bTransmitFlags = static_cast<std::uint8_t>(bad.tx);
    block.bReceivedFlags = static_cast<std::uint8_t>(bad.rx);
    block.bCheckSum = 0x11;
    block.bInterface = 1;
    const auto r = rig.exchange.WriteBlock(hestara::PackDriverData(block), rig.now);
    EXPECT_FALSE(r.bOk) << bad.tx << "/" << bad.rx;
    EXPECT_EQ(rig.exchange.ReadBlock(), before) << bad.tx << "/" << bad.rx;
    EXPECT_EQ(r.iPosts, 0);
  }
  for (const Bad good : {Bad{0, 0}, Bad{1, 0}, Bad{0, 1}, Bad{0, 8}, Bad{0, 32}, Bad{0, 33}, Bad{1, 8}}) {
    CDriverExchange exchange;
    tagDRVDATA block;
    block.bTransmitFlags = static_cast<std::uint8_t>(good.tx);
    block.bReceivedFlags = static_cast<std::uint8_t>(good.rx);
    EXPECT_TRUE(exchange.WriteBlock(hestara::PackDriverData(block), 0).bOk) << good.tx << "/" << good.rx;
    EXPECT_EQ(exchange.Data().bReceivedFlags, good.rx);
  }
}

TEST(DriverExchange, WronglySizedRequestsFail) {
  CDriverExchange exchange;
  const auto before = exchange.ReadBlock();
  std::vector<std::uint8_t> block(before.begin(), before.end());
  block[0] = 1;
  // 261 and 263 stand on either side of the right size 262; 524 is twice it, so a multiple does
  // not pass either.
  for (std::size_t size : {0u, 8u, 261u, 263u, 524u}) {
    block.resize(size, 0);
    EXPECT_FALSE(exchange.WriteBlock(block, 0).bOk) << size;
  }
  EXPECT_EQ(exchange.ReadBlock(), before);

  EXPECT_FALSE(exchange.SendBytes({}, 0).bOk);
  const std::vector<std::uint8_t> tooMany(kMaxSendBytes + 1, 0x04);
  const auto r = exchange.SendBytes(tooMany, 0);
  EXPECT_FALSE(r.bOk);
  EXPECT_FALSE(r.write.has_value());
  EXPECT_EQ(exchange.PendingBytes(), 0u);
}

TEST(DriverExchange, BytesGoOutOneWriteAfterTheOther) {
  CDriverExchange exchange;
  auto r = exchange.SendBytes(std::vector<std::uint8_t>{0x04, 0x66}, 0);
  ASSERT_TRUE(r.write);
  EXPECT_EQ(*r.write, 0x04);
  r = exchange.SendBytes(std::vector<std::uint8_t>{0x00}, 0);
  EXPECT_TRUE(r.bOk);
  EXPECT_FALSE(r.write) << "a second byte while the first is being written";
  std::vector<std::uint8_t> out;
  // The three ended writes are those of 04, 66 and 00: the first two bring the next byte, the
  // third brings none and leaves the exchange idle.
  for (int i = 0; i < 3; ++i) {
    r = exchange.WriteCompleted(0);
    if (r.write) out.push_back(*r.write);
  }
  EXPECT_EQ(Hex(out), "66 00");
  EXPECT_FALSE(exchange.Writing());
}

TEST(DriverExchange, PendingBytesAreBounded) {
  CDriverExchange exchange;
  const std::vector<std::uint8_t> chunk(kMaxSendBytes, 0x04);
  std::size_t accepted = 0;
  // No write ends here, so what is accepted piles up until requests are refused.
  for (int i = 0; i < 100; ++i) {
    if (exchange.SendBytes(chunk, 0).bOk) accepted += chunk.size();
  }
  EXPECT_LE(exchange.PendingBytes(), kMaxPendingBytes);
  EXPECT_LT(accepted, 100 * chunk.size());
}

TEST(DriverExchange, TheModelStartsFromTheSettingAndTheBlockIsZeroed) {
  CDriverExchange exchange(hestara::kModelRV20T);
  const auto block = exchange.ReadBlock();
  for (std::size_t i = 0; i < block.size(); ++i) {
    // The packed block has 262 bytes, and the model sits at 260.
    EXPECT_EQ(block[i], i == 260 ? hestara::kModelRV20T : 0) << i;
  }
}

TEST(DriverExchange, LineLostDropsWhatWasNotWritten) {
  Rig rig;
  // Two things are open when the line goes: an upload that announced 3 bytes and got 1, and three
  // bytes to send, of which 01 is under way. Both are given up, but the poll flag stays 1 for the
  // bridge.
  rig.Run("R 5A; S C3; R 03 02; H 01 02 03");
  const auto r = rig.exchange.LineLost();
  EXPECT_EQ(rig.exchange.PendingBytes(), 0u);
  EXPECT_FALSE(rig.exchange.Writing());
  EXPECT_EQ(rig.exchange.WhatIsCollected(), Collecting::kNothing);
  EXPECT_EQ(rig.exchange.Data().bReceivedFlags, 1);
  EXPECT_FALSE(r.notes.empty());
}

TEST(DriverExchange, DeadlineFollowsTheCollection) {
  Rig rig;
  EXPECT_FALSE(rig.exchange.NextDeadline());
  rig.Run("R 5A");
  EXPECT_FALSE(rig.exchange.NextDeadline()) << "the length is not due before the answer is written";
  rig.Run("S C3");
  ASSERT_TRUE(rig.exchange.NextDeadline());
  // The wait for the length starts when C3 has been written, and the rig's clock has not moved
  // since.
  EXPECT_EQ(*rig.exchange.NextDeadline(), rig.now + kByteGapMs);
  rig.Run("R 02 01 66");
  EXPECT_FALSE(rig.exchange.NextDeadline());
}

}  // namespace
}  // namespace ridevadi
