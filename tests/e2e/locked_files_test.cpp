// The programs while another program holds the lock of the registered
// message table ("messages.tbl" in the runtime directory) and does not let
// go: every program goes on, or ends with a message, within a bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/brevlin_process.h"

namespace {

using brevlin_e2e::Background;
using brevlin_e2e::Bin;
using brevlin_e2e::BrevlinWorld;
using brevlin_e2e::Quote;
using brevlin_e2e::WaitFor;
using ::testing::HasSubstr;

// Far longer than the table's bound (1 s): a program still at it then waits without end.
constexpr auto kGenerous = std::chrono::seconds(30);

// Another program's hold of the table's lock.
class TableHolder {
 public:
  explicit TableHolder(const BrevlinWorld& world)
      : fd_(::open((world.Dir() / "run" / "messages.tbl").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~TableHolder() { LetGo(); }
  void LetGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Background& Zorvctl(BrevlinWorld& world, const std::string& name, const std::string& arguments) {
  return world.Start(name, Quote(Bin("zorvctl")) + " " + arguments);
}

TEST(LockedMessageTable, ZorvctlPostsAKnownNameAndEndsWithAMessageForANewOne) {
  BrevlinWorld world;
  auto& window = Zorvctl(world, "window", "window --class PostTarget --title target --count 2 --seconds 60");
  ASSERT_TRUE(WaitFor([&] { return window.Err().find("ready") != std::string::npos; })) << window.Err();
  ASSERT_EQ(world.Zorvctl("post --class PostTarget --message ZORV_COMMS --wparam 1").status, 0);
  TableHolder holder(world);

  auto& fresh = Zorvctl(world, "fresh", "post --class PostTarget --message NEW_NAME");
  ASSERT_TRUE(fresh.WaitEnd(kGenerous)) << "a post of a new name waits without end";
  EXPECT_EQ(fresh.ExitStatus(), 1);
  EXPECT_THAT(fresh.Err(), HasSubstr("\"NEW_NAME\" cannot be registered as a message name"));
  auto& known = Zorvctl(world, "known", "post --class PostTarget --message zorv_comms --wparam 2");
  ASSERT_TRUE(known.WaitEnd(kGenerous)) << "a post of a name in the table waits without end";
  EXPECT_EQ(known.ExitStatus(), 0) << known.Err();
  // The receiver names both posts (it reads the table without the lock).
  ASSERT_TRUE(window.WaitEnd(kGenerous)) << window.Out();
  EXPECT_EQ(brevlin_e2e::Count(window.Out(), "name=ZORV_COMMS"), 2) << window.Out();
}

TEST(LockedMessageTable, DriverWatchEndsWithAMessageThenWatchesOnceTheNameIsKnown) {
  BrevlinWorld world;
  world.StartSim();
  world.StartDriver();
  const std::string watch = "driver watch --device-dir " + Quote(world.DeviceDir()) + " --seconds 60 --count 1";
  {
    TableHolder holder(world);
    auto& first = Zorvctl(world, "watch1", watch);
    ASSERT_TRUE(first.WaitEnd(kGenerous)) << "driver watch waits without end";
    EXPECT_EQ(first.ExitStatus(), 1);
    EXPECT_THAT(first.Err(), HasSubstr("the message ZORV_COMMS cannot be registered"));
  }
  // Known from now on: a hold no longer keeps the watch from its start.
  ASSERT_EQ(world.Zorvctl("post --window 0x7fffff01 --message ZORV_COMMS").status, 3);  // no such window
  TableHolder holder(world);
  auto& second = Zorvctl(world, "watch2", watch);
  EXPECT_TRUE(WaitFor([&] { return second.Err().find("watching") != std::string::npos || second.Ended(); },
                      kGenerous));
  EXPECT_THAT(second.Err(), HasSubstr("watching")) << second.Err();
}

TEST(LockedMessageTable, BrevlinStartsAndAnswersWhileTheTableIsHeld) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "ZORV_COMMS in the table" : "a table without ZORV_COMMS");
    BrevlinWorld world;
    if (known) {
      ASSERT_EQ(world.Zorvctl("post --window 0x7fffff01 --message ZORV_COMMS").status, 3);  // no such window
    }
    TableHolder holder(world);
    auto& bridge = world.StartAll("RV22T");
    auto& request = Zorvctl(world, "request", "request 4");
    ASSERT_TRUE(request.WaitEnd(kGenerous)) << bridge.Err();
    EXPECT_EQ(request.Out(), "REPLY 1\n") << request.Err() << bridge.Err();
    if (known) {
      // The whole start: the interface's status has been asked for and read.
      EXPECT_TRUE(world.WaitStatusReply("8B")) << world.Trace("sim") << bridge.Err();
    } else {
      EXPECT_TRUE(WaitFor([&] { return bridge.Err().find("messages.tbl: another program holds its lock") !=
                                       std::string::npos; }))
          << bridge.Err();
      // Once the holder lets go, the next command gets the number, and the line its bytes.
      holder.LetGo();
      ASSERT_EQ(world.Zorvctl("send 'A1 On'").out, "REPLY 1\n");
      EXPECT_TRUE(world.LineShows(brevlin_e2e::Handshake({"04", "66"}, "6A"))) << world.Trace("sim") << bridge.Err();
    }
  }
}

}  // namespace
