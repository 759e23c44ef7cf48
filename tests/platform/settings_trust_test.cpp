// A settings file that other users can write, or put another file in place
// of: said once on the error stream, and never the source of a program's
// place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "platform/posix/settings_store.h"
#include "platform/settings_helpers.h"

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// SetDefault writes under this full name, while Get and GetForProgram are given the last part
// alone; both must go on meaning the same value, or the reads fall back to their defaults.
constexpr const char* kWorkingDirectory = "Software\\Zorv\\Hestara(TM)\\WorkingDirectory";

// Matches may overlap, since the search goes on one character after the last hit: "aa" is in "aaa"
// twice. The test needs the number, to tell a message said once from one said at each read.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SettingsTrust : public ::testing::Test {
 protected:
  SettingsTrust() : root_(fs::temp_directory_path() / ("settings-trust-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(root_);
  }
  ~SettingsTrust() override {
    std::error_code ec;
    // With the error code given, a directory that can't be removed is passed over; without it the
    // call could throw out of a destructor and end the whole run.
    fs::remove_all(root_, ec);
  }

  const fs::path root_;
  GantrelStringTable strings_;
};

TEST_F(SettingsTrust, AFileOthersCanWriteOrReplaceIsSaidOnceAndPlacesNoProgram) {
  struct Case {
    const char* what;
    mode_t file;
    mode_t dir;
    const char* said;  // nullptr: trusted, nothing said
  } cases[] = {
      {"only the user", 0600, 0700, nullptr},
      {"readable by all", 0644, 0755, nullptr},
      {"a sticky directory all can write", 0600, 01777, nullptr},
      {"writable by the group", 0620, 0700, "other users can write it (mode 0620)"},
      {"writable by all", 0666, 0755, "other users can write it (mode 0666)"},
      {"in a directory others can write", 0600, 0777, "other users can put another file in its place in "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root_ / std::to_string(n++);
    fs::create_directories(dir);
    const std::string path = (dir / "settings.reg").string();
    std::ostringstream errors;
    auto store = CreateFileSettingsStore(path, &errors);
    // This creates the file, so the modes can only be set after it. chmod sets them exactly, where
    // a mode given at creation would be cut by the umask.
    ASSERT_TRUE(store->SetDefault(kWorkingDirectory, "/srv/theirs/"));
    ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir), 0);

    // Read twice, as a bridge's start does: said at most once.
    EXPECT_EQ(Get(*store, strings_, "WorkingDirectory", ""), "/srv/theirs/");
    EXPECT_EQ(Get(*store, strings_, "WorkingDirectory", ""), "/srv/theirs/");
    const auto why = store->WritableByOthers();
    if (c.said == nullptr) {
      EXPECT_EQ(why, std::nullopt);
      EXPECT_EQ(errors.str(), "");
      EXPECT_EQ(GetForProgram(*store, strings_, "WorkingDirectory", ""), "/srv/theirs/");
    } else {
      ASSERT_TRUE(why.has_value());
      EXPECT_THAT(*why, HasSubstr(c.said));
      // The line is put together from the store's own reason, so WritableByOthers and the message
      // on the stream must agree word for word.
      EXPECT_EQ(Count(errors.str(), "settings: " + path + ": " + *why +
                                        "; the settings that name or place a program to start are not taken from "
                                        "it, their defaults are used\n"),
                1)
          << errors.str();
      // The file still holds /srv/theirs/, as Get has shown, but a program's setting comes from
      // the caller's default, here the empty text.
      EXPECT_EQ(GetForProgram(*store, strings_, "WorkingDirectory", ""), "");
      // A change keeps the file's mode, so a write-back does not make its text trusted.
      ASSERT_TRUE(store->SetDefault(kWorkingDirectory, "/srv/theirs/"));
      EXPECT_TRUE(store->WritableByOthers().has_value());
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
}

TEST_F(SettingsTrust, AFileReachedThroughALinkIsJudgedWhereTheLinkLeads) {
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);  // 0777, no sticky bit
  const std::string target = (shared / "settings.reg").string();
  std::ostringstream errors;
  // The first store is a temporary, gone at the end of the statement; what stays is the file for
  // the link to lead to.
  ASSERT_TRUE(CreateFileSettingsStore(target, &errors)->SetDefault(kWorkingDirectory, "/srv/theirs/"));
  fs::create_directories(root_ / "mine");
  const std::string link = (root_ / "mine" / "settings.reg").string();
  fs::create_symlink(target, link);
  auto store = CreateFileSettingsStore(link, &errors);
  const auto why = store->WritableByOthers();
  ASSERT_TRUE(why.has_value());
  // The link lies in mine, yet the reason names shared, the directory of the target: whoever can
  // write there can swap the file, whatever the link's own directory allows.
  EXPECT_THAT(*why, HasSubstr("in " + shared.string()));
  EXPECT_EQ(GetForProgram(*store, strings_, "WorkingDirectory", ""), "");
  fs::permissions(shared, fs::perms::owner_all);
}

TEST_F(SettingsTrust, NoFileIsNoReason) {
  std::ostringstream errors;
  auto store = CreateFileSettingsStore((root_ / "none" / "settings.reg").string(), &errors);
  EXPECT_EQ(store->WritableByOthers(), std::nullopt);
  // Neither the file nor its directory exists. A missing file gives the default just as a refused
  // one does, but without a word on the stream.
  EXPECT_EQ(GetForProgram(*store, strings_, "WorkingDirectory", "dflt/"), "dflt/");
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace hestara::platform::posix
