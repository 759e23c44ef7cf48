// The older bridge's decoding of uploads, as the serial bridge's with its differences.
#include "brevlin/decoding/decoder.h"

#include "tests/brevlin/language/language_harness.h"

namespace brevlin::testing {
namespace {

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Return;

TEST(BrevlinDecoderTest, DecodeDataAsTheSerialBridgeWithItsDifferences) {
  {
    Harness h;
    const Bytes upload = {0x03, 0x02, 0x66, 0x62};
    Bytes buffer = upload;
    buffer.resize(hestara::kDrvBufferSize, 0);
    EXPECT_CALL(h.queue, NoteReceivedAddress(0x66));
    EXPECT_CALL(h.queue, AddressMask(6)).WillOnce(Return(0x0040));
    EXPECT_CALL(h.queue, NoteReceivedFunction(6));
    h.language.Decoding().DecodeData(buffer);
    EXPECT_EQ(h.clients.posted, (std::vector<Bytes>{upload}));
    // No line of one blank at the end.
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Bytes: 03", "screen: Bitmap: 02", "screen: Item 1: A1",
                                                   "screen: Item 2: A On"}));
    EXPECT_EQ(h.eventLog.entries, (std::vector<RecordingEventLog::Entry>{{kEntryAddress, {0x66}},
                                                                        {kEntryFunction, {0x62}}}));
    ASSERT_EQ(h.status.updates.size(), 1u);
    EXPECT_EQ(h.status.updates[0].message, (Bytes{0x06, 0x62}));
    EXPECT_EQ(h.status.updates[0].mask, 0x0040);
    EXPECT_EQ(h.language.Decoding().HistoryBuffer(), "A1");
  }
  {
    Harness h;  // a Hail Request is answered on the own house, at the back of the queue
    hestara::platform::Write(h.settings, h.strings, "Housecode", "B");
    EXPECT_CALL(h.queue, AddressMask(_)).WillRepeatedly(Return(0));
    EXPECT_CALL(h.queue, NoteReceivedFunction(6));
    h.Expect(1);
    h.language.Decoding().DecodeData(Bytes{0x02, 0x01, 0x68});
    EXPECT_EQ(h.journal.back(), "screen: Item 1: A Hail Request");
    EXPECT_EQ(h.journal[h.journal.size() - 2], "queue: 06 E9");
  }
  {
    Harness h;  // All Units Off: the whole house, the mask left empty; Preset Dim and Dim lines
    EXPECT_CALL(h.queue, ClearAddressMask(6));
    EXPECT_CALL(h.queue, AddressMask(_)).WillRepeatedly(Return(0));
    EXPECT_CALL(h.queue, NoteReceivedFunction(_)).Times(3);
    EXPECT_CALL(h.queue, NoteReceivedAddress(0x66));
    h.language.Decoding().DecodeData(Bytes{0x06, 0x13, 0x60, 0x64, 0x69, 0x66, 0x8B});
    EXPECT_EQ(h.status.updates.at(0).mask, 0xFFFF);
    EXPECT_EQ(h.status.updates.at(1).message, (Bytes{0x06, 0x64}));
    EXPECT_EQ(h.status.updates.at(1).level, 0x69);
    EXPECT_THAT(h.journal, ::testing::IsSupersetOf({"screen: Item 1: A All Units Off",
                                                   "screen: Item 2: A Dim Level = 50", "screen: Item 4: A1",
                                                   "screen: Item 5: A Preset Dim Value = 17"}));
  }
  {
    Harness h;  // a section named by the address runs and ends the decoding
    h.PutFile("zorv.mac", "[A1]\nCommand00=B2 On\n");
    h.Expect(2);
    h.language.Decoding().DecodeData(Bytes{0x03, 0x02, 0x66, 0x62});
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Bytes: 03", "screen: Bitmap: 02", "screen: B2 On",
                                                   "queue: 04 EE", "queue: 06 E2", "screen: Macro Received"}));
  }
  {
    Harness h;  // a count beyond the buffer reads no further than it
    EXPECT_CALL(h.queue, NoteReceivedAddress(_)).Times(AnyNumber());
    h.language.Decoding().DecodeData(Bytes{0xFF, 0x00, 0x66});
    EXPECT_EQ(h.clients.posted.at(0), (Bytes{0xFF, 0x00, 0x66}));
  }
}

}  // namespace
}  // namespace brevlin::testing
