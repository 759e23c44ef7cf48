// zorvctl ui against gantrel --ui on the simulator: the page's address with
// its secret while the bridge runs, and a clear refusal when there is no
// page, the address file may be read by others or is not a file of its
// own, or the bridge that wrote it has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/gantrel_process.h"

namespace {

namespace fs = std::filesystem;
using gantrel_e2e::BridgeWorld;

std::string FirstLine(std::string text) {
  const auto end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

class ZorvctlUi : public ::testing::Test {
 protected:
  void StartBridgeWithPage() {
    world_.StandardSettings();
    world_.ComIndex(2);
    world_.StartSimulator("sim");
    bridge_ = &world_.StartBridge("--ui");
    ASSERT_TRUE(world_.WaitRunning(*bridge_)) << bridge_->Err();
    ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return fs::exists(UrlFile()); })) << bridge_->Err();
  }
  fs::path UrlFile() const { return world_.Dir() / "run" / "gantrel-ui.url"; }

  BridgeWorld world_;
  gantrel_e2e::Background* bridge_ = nullptr;
};

TEST_F(ZorvctlUi, PrintsTheRunningBridgesAddressWithItsSecret) {
  StartBridgeWithPage();
  const std::string written = FirstLine(gantrel_e2e::ReadFile(UrlFile()));
  ASSERT_EQ(written.rfind("http://127.0.0.1:", 0), 0u) << written;
  ASSERT_NE(written.find("/?s="), std::string::npos) << written;
  for (const char* args : {"ui", "ui --bridge gantrel"}) {
    SCOPED_TRACE(args);
    const auto r = world_.Zorvctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, written + "\n");
    EXPECT_EQ(r.err, "");
  }
  // The other bridge has no page here.
  const auto other = world_.Zorvctl("ui --bridge brevlin");
  EXPECT_EQ(other.status, 3) << other.err;
  EXPECT_NE(other.err.find("brevlin-ui.url"), std::string::npos) << other.err;
  EXPECT_EQ(other.out, "");
  // The standard error of the bridge names the address without the secret.
  const std::string secret = written.substr(written.find("?s=") + 3);
  EXPECT_EQ(bridge_->Err().find(secret), std::string::npos);
}

TEST_F(ZorvctlUi, RefusesAnAddressFileOthersMayReadOrThatIsNotTheBridgesOwn) {
  StartBridgeWithPage();
  const std::string written = gantrel_e2e::ReadFile(UrlFile());
  struct Case {
    const char* what;
    void (*make)(const fs::path& file, const std::string& text);
    const char* says;
  };
  const Case cases[] = {
      {"readable by others", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0644); },
       "may be read or written by others"},
      {"readable by the group", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0640); },
       "may be read or written by others"},
      {"writable by others", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0602); },
       "may be read or written by others"},
      {"a symbolic link to a private copy",
       [](const fs::path& f, const std::string& text) {
         const fs::path copy = f.parent_path() / "copy.url";
         std::ofstream(copy) << text;
         ::chmod(copy.c_str(), 0600);
         fs::remove(f);
         fs::create_symlink(copy, f);
       },
       "symbolic link"},
      {"a directory", [](const fs::path& f, const std::string&) {
         fs::remove(f);
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
       },
       "not a regular file"},
      {"not an address", [](const fs::path& f, const std::string&) {
         fs::remove(f);
         std::ofstream(f) << "http://127.0.0.1:80/?s=xyz\n";
         ::chmod(f.c_str(), 0600);
       },
       "does not hold a page's address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(UrlFile(), written);
    const auto r = world_.Zorvctl("ui");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");  // the secret of a file that is not to be trusted is never printed
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Put the bridge's own file back: it is believed again.
    std::error_code ec;
    fs::remove_all(UrlFile(), ec);
    std::ofstream(UrlFile()) << written;
    ::chmod(UrlFile().c_str(), 0600);
    const auto again = world_.Zorvctl("ui");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, written);
  }
}

TEST_F(ZorvctlUi, NoBridgeWithAPageAndAStaleFileAreNamed) {
  // Nothing runs: no file.
  const auto none = world_.Zorvctl("ui");
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("no running gantrel or brevlin with a page"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("--ui"), std::string::npos) << none.err;

  // A bridge without --ui writes no file.
  world_.StandardSettings();
  world_.ComIndex(2);
  world_.StartSimulator("sim");
  auto& plain = world_.StartBridge("", "plain");
  ASSERT_TRUE(world_.WaitRunning(plain)) << plain.Err();
  const auto noPage = world_.Zorvctl("ui --bridge gantrel");
  EXPECT_EQ(noPage.status, 3) << noPage.err;
  EXPECT_NE(noPage.err.find("gantrel-ui.url"), std::string::npos) << noPage.err;
  plain.Signal("TERM");
  ASSERT_TRUE(plain.WaitEnd());

  // A bridge killed outright leaves its file behind: stale, since its window went with it.
  auto& bridge = world_.StartBridge("--ui");
  ASSERT_TRUE(world_.WaitRunning(bridge)) << bridge.Err();
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return fs::exists(UrlFile()); }));
  ASSERT_EQ(world_.Zorvctl("ui").status, 0);
  bridge.Signal("KILL");
  ASSERT_TRUE(bridge.WaitEnd());
  ASSERT_TRUE(fs::exists(UrlFile()));
  const auto stale = world_.Zorvctl("ui");
  EXPECT_EQ(stale.status, 3) << stale.err;
  EXPECT_NE(stale.err.find("stale"), std::string::npos) << stale.err;
  EXPECT_EQ(stale.out, "");

  // A bridge ended properly removes its file.
  auto& again = world_.StartBridge("--ui", "again");
  ASSERT_TRUE(world_.WaitRunning(again)) << again.Err();
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return world_.Zorvctl("ui").status == 0; }));
  again.Signal("TERM");
  ASSERT_TRUE(again.WaitEnd());
  EXPECT_FALSE(fs::exists(UrlFile()));
  EXPECT_EQ(world_.Zorvctl("ui").status, 3);
}

}  // namespace
