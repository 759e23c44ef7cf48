// Registered messages between processes, and zorvctl's driver commands
// against a running ridevadi.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/driver_process.h"
#include "tests/e2e/gantrel_process.h"

namespace {

// rfind with position 0 can match only at the start of a line, so this keeps the lines that begin
// with the prefix, in their order.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(PostedMessages, ANameGivesOneNumberInEveryProcessAndPostsArriveInOrder) {
  gantrel_e2e::BridgeWorld world;
  // The count equals the number of posts below, so the window ends by itself after the fourth
  // message.
  auto& window = world.Start("window", gantrel_e2e::Quote(gantrel_e2e::Bin("zorvctl")) +
                                           " window --class PostTarget --title \"post target\" --count 4 --seconds 60");
  // A post looks the window up by its class, so the window has to exist first.
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return window.Err().find("ready") != std::string::npos; })) << window.Err();
  // One name in two spellings, a second name, and a plain number with the largest 32-bit wParam.
  const char* posts[] = {"--message ZORV_COMMS --wparam 1 --lparam 0x10",
                         "--message zorv_comms --wparam 2 --lparam 0x20",
                         "--message OTHER_NAME --wparam 3",
                         "--message 0x0400 --wparam 0xFFFFFFFF"};
  for (const char* p : posts) {
    // Each post is a process of its own that has ended before the next starts, which fixes the
    // expected order.
    const auto r = world.Zorvctl(std::string("post --class PostTarget ") + p);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(window.WaitEnd()) << window.Out();
  const auto got = Lines(window.Out(), "MESSAGE");
  ASSERT_EQ(got.size(), 4u) << window.Out();
  // MESSAGE message=0x<XXXX> name=<NAME or -> wParam=0x<XXXXXXXX> lParam=0x<XXXXXXXX>
  struct Parsed {
    unsigned message = 0, wParam = 0, lParam = 0;
    std::string name;
  } m[4];
  for (int i = 0; i < 4; ++i) {
    char name[256] = {};
    char end = 0;
    // The final %c must find nothing: a result of 4 means that the line ends after lParam, while
    // trailing text would give 5.
    ASSERT_EQ(std::sscanf(got[i].c_str(), "MESSAGE message=0x%4X name=%255s wParam=0x%8X lParam=0x%8X%c", &m[i].message,
                          name, &m[i].wParam, &m[i].lParam, &end),
              4)
        << got[i];
    m[i].name = name;
    // Exactly enough: the fixed text and hex digits take 64 characters, the name at most 255, and
    // the terminator one.
    char again[sizeof name + 64];
    // sscanf also accepts lower-case and shorter numbers; 0x10 would scan as 16 but print as
    // 0x00000010, so the comparison catches it.
    std::snprintf(again, sizeof again, "MESSAGE message=0x%04X name=%s wParam=0x%08X lParam=0x%08X", m[i].message,
                  name, m[i].wParam, m[i].lParam);
    EXPECT_EQ(got[i], again);  // upper-case hex of the exact widths
  }
  EXPECT_EQ(m[0].message, m[1].message);  // the same name, without regard to case, in two processes
  EXPECT_NE(m[0].message, m[2].message);
  // Registered messages get numbers from 0xC000 up, as on Windows; the plain 0x0400 below lies
  // outside that range and has no name.
  EXPECT_GE(m[0].message, 0xC000u);
  EXPECT_EQ(m[0].name, "ZORV_COMMS");
  EXPECT_EQ(m[1].name, "ZORV_COMMS");
  EXPECT_EQ(m[2].name, "OTHER_NAME");
  // The fourth post gave no lParam, and it arrives as zero.
  EXPECT_EQ(got[3], "MESSAGE message=0x0400 name=- wParam=0xFFFFFFFF lParam=0x00000000");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i].wParam, static_cast<unsigned>(i + 1));
  EXPECT_EQ(m[0].lParam, 0x10u);
  EXPECT_EQ(world.Zorvctl("post --window 0x7fffff01 --message ZORV_COMMS").status, 3);  // no such window
}

TEST(ZorvctlDriver, StatusSendAndWatchAgainstARunningDriver) {
  using namespace ridevadi::testing;
  DriverWorld world;
  ASSERT_TRUE(world.StartSim("RV22T"));
  world.StartDriver();
  ASSERT_TRUE(world.WaitServing()) << world.DriverErr();
  const std::string zorvctl = std::string(HESTARA_BIN_DIR) + "/zorvctl";
  // The watch starts before the send and ends after one notification.
  Process watch({zorvctl, "driver", "watch", "--count", "1", "--seconds", "60", "--runtime-dir", world.RunDir()},
                world.Path("watch.out"), world.Path("watch.err"));
  // Without this wait the send could come first, and its notification would be missed.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(world.Path("watch.err")).find("watching") != std::string::npos; }))
      << ReadText(world.Path("watch.err"));
  Process send({zorvctl, "driver", "send", "04", "66", "--runtime-dir", world.RunDir()}, world.Path("send.out"),
               world.Path("send.err"));
  EXPECT_EQ(send.Exit(), 0) << ReadText(world.Path("send.err"));
  EXPECT_EQ(ReadText(world.Path("send.out")), "SENT 04 66\n");
  // With no transmission started, the interface's checksum is a stray byte
  // kept at bBuffer[bPos], and the watch sees its notification.
  EXPECT_EQ(watch.Exit(), 0);
  EXPECT_NE(ReadText(world.Path("watch.out")).find("NOTIFY wParam=1 bTransmitFlags=0 bReceivedFlags=0"),
            std::string::npos)
      << ReadText(world.Path("watch.out"));
  // The checksum is the sum of the two bytes sent: 0x04 + 0x66 = 0x6A.
  EXPECT_NE(ReadText(world.Path("watch.out")).find("bBuffer[bPos]=6A"), std::string::npos);

  Process status({zorvctl, "driver", "status", "--runtime-dir", world.RunDir()}, world.Path("status.out"),
                 world.Path("status.err"));
  EXPECT_EQ(status.Exit(), 0);
  const std::string out = ReadText(world.Path("status.out"));
  // The line end in each field makes the match exact: "bPos=0" alone would also accept a longer
  // value that starts with 0.
  for (const char* field : {"bTransmitFlags=0\n", "bReceivedFlags=0\n", "bCheckSum=0x00\n", "bPos=0\n",
                            "bBuffer[bPos]=6A\n", "bInterface=2 (RV22T)\n", "bInformOffset=0\n"}) {
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
  }
  // G is not a hex digit, so the command must fail with status 2.
  Process bad({zorvctl, "driver", "send", "4G", "--runtime-dir", world.RunDir()}, world.Path("bad.out"),
              world.Path("bad.err"));
  EXPECT_EQ(bad.Exit(), 2);
}

}  // namespace
