// The settings and directories of a bridge's --simulate run, on real
// directories under a temporary directory of the test's own.
#include "bridge_common/simulate_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/fakes/fake_settings.h"

namespace bridge_common {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Points TMPDIR at a directory made for each test, so that whatever a run creates lands below
// base, where it can be found and is removed at the end.
class SimulateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char templ[] = "/tmp/hestara-simrun-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    base = templ;
    const char* was = std::getenv("TMPDIR");
    // Copied before setenv below, which may invalidate the pointer that getenv returned.
    if (was) oldTmp = was;
    ::setenv("TMPDIR", base.c_str(), 1);
  }
  void TearDown() override {
    // An empty oldTmp means there was no value to put back, so the variable is removed.
    if (oldTmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp.c_str(), 1);
    fs::remove_all(base);
  }
  CSimulateRun Prepare(const std::string& settingsFile) {
    std::string error;
    // No test creates default.reg, so an empty settingsFile leads to a run with a fresh directory.
    auto run = CSimulateRun::Prepare("brevlin", settingsFile, (base / "default.reg").string(), &error);
    EXPECT_TRUE(run) << error;
    return std::move(*run);
  }
  std::vector<fs::path> Entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(base)) out.push_back(e.path());
    return out;
  }
  SayLine Say() {
    // The sink captures the fixture and appends to said, so it must not be used after the test
    // ends.
    return [this](const std::string& line) { said.push_back(line); };
  }

  fs::path base;
  std::string oldTmp;
  std::vector<std::string> said;
  hestara::fakes::FakeSettings settings;
  hestara::BrevlinStringTable strings;
};

TEST_F(SimulateRunTest, WithoutASettingsFileTheRunGetsAFreshPrivateWorkingDirectoryRemovedAfterACleanExit) {
  auto run = Prepare("");  // the default location, which does not exist
  const fs::path fresh = run.FreshDirectory();
  ASSERT_FALSE(fresh.empty());
  EXPECT_THAT(fresh.string(), StartsWith((base / "brevlin-sim-").string()));
  // The closing slash is part of the value: the settings path is made by appending the file name
  // directly.
  EXPECT_EQ(fresh.string().back(), '/');
  // Masked to the permission bits; the owner has all rights and nobody else has any.
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(run.SettingsPath(), fresh.string() + "settings.reg");

  run.UseFreshWorkingDirectory(settings, strings, Say());
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"), fresh.string());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_THAT(said[0], HasSubstr("fresh working directory " + fresh.string() + " (settings in "));

  std::string error;
  const fs::path priv = run.PrivateDirectory(&error);
  EXPECT_EQ(priv, fresh / "sim") << error;
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(run.PrivateDirectory(&error), priv.string());  // made once

  // The arguments are whether the run ended cleanly and whether the directory is to be kept. Clean
  // and not kept is the one combination tested here that removes the fresh directory.
  run.Finish(true, false, Say());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_THAT(said.back(), HasSubstr("is removed (--keep-simulate-dir keeps it)"));
}

TEST_F(SimulateRunTest, TheFreshDirectoryStaysWhenKeptOrAfterAFailedRun) {
  // Either reason is enough: a clean run that was asked to keep it, and a failed run that was not.
  for (const auto& [clean, keep] : {std::pair{true, true}, std::pair{false, false}}) {
    auto run = Prepare("");
    const fs::path fresh = run.FreshDirectory();
    std::ofstream(fresh / "Device.sts") << "x";
    run.Finish(clean, keep, Say());
    EXPECT_TRUE(fs::exists(fresh / "Device.sts")) << clean << keep;
  }
}

TEST_F(SimulateRunTest, WithASettingsFileTheRunKeepsItsSettingsAndOnlyThePrivateDirectoryIsItsOwn) {
  const fs::path file = base / "mine.reg";
  // An empty file is enough: what counts is that it exists, not what it holds.
  std::ofstream(file) << "";
  auto run = Prepare(file.string());
  EXPECT_EQ(run.SettingsPath(), file.string());
  EXPECT_EQ(run.FreshDirectory(), "");
  run.UseFreshWorkingDirectory(settings, strings, Say());
  // The working directory of the user's own settings is left alone, and nothing is said about it.
  EXPECT_FALSE(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"));
  EXPECT_TRUE(said.empty());

  std::string error;
  const fs::path priv = run.PrivateDirectory(&error);
  ASSERT_FALSE(priv.empty()) << error;
  // Without a fresh directory to hold it, the private one lies directly in the temporary
  // directory.
  EXPECT_EQ(priv.parent_path(), base);
  // A file inside makes sure that the removal also copes with a directory that is not empty.
  std::ofstream(priv / "line") << "";
  run.Finish(false, true, Say());  // the private directory goes whatever the end
  EXPECT_FALSE(fs::exists(priv));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(SimulateRunTest, ARunThatNeverFinishedLeavesNoPrivateDirectory) {
  const fs::path file = base / "mine.reg";
  std::ofstream(file) << "";
  // Declared outside the block, so that the path can still be checked after the run is destroyed.
  fs::path priv;
  {
    auto run = Prepare(file.string());
    std::string error;
    priv = run.PrivateDirectory(&error);
    ASSERT_TRUE(fs::exists(priv));
  }
  // Finish was not called, so it is the destruction of the run that removed the directory.
  EXPECT_FALSE(fs::exists(priv));
}

TEST_F(SimulateRunTest, ThePreparationFailsWithTheReasonWhenNoDirectoryCanBeMade) {
  ::setenv("TMPDIR", (base / "missing").c_str(), 1);
  // TMPDIR now names a directory that does not exist, so nothing can be created in it, and the
  // caller gets a false result with the reason in error.
  std::string error;
  EXPECT_FALSE(CSimulateRun::Prepare("brevlin", "", (base / "default.reg").string(), &error));
  EXPECT_FALSE(error.empty());
}

TEST(SimulatorModelName, TheModelAsTheBridgeReadsTheInterfaceSetting) {
  // The name has to match in case and from the start, but text after it does no harm: RV22TX still
  // gives RV22T. RV2 is too short to match and falls to RP20T like any unknown text, while an
  // empty setting gives RV22T.
  const std::pair<const char*, const char*> cases[] = {
      {"", "RV22T"},      {"RV22T", "RV22T"}, {"RV20T", "RV20T"}, {"RP20T", "RP20T"},
      {"rv22t", "RP20T"},  // compared exactly
      {"RV22TX", "RV22T"}, {"RV2", "RP20T"},  {"junk", "RP20T"},
  };
  for (const auto& [setting, model] : cases) EXPECT_EQ(SimulatorModelName(setting), model) << setting;
}

}  // namespace
}  // namespace bridge_common
