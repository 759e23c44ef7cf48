#include "platform/posix/posix_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;

// A view without a copy: the text has to outlive the span, as the literals passed here do. The
// literal's closing zero is not part of it.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives a missing file a text of its own, so a comparison with "" passes only for a file that
// exists and is empty.
std::string Text(const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be an array that can be
    // changed. Each test gets a directory of its own.
    char templ[] = "/tmp/hestara-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const char* name) const { return (dir / name).string(); }

  fs::path dir;
  PosixFileSystem files;
};

// The open modes, exclusive opens, whole reads and replaces, locks and
// renames of every system are the contract suite's
// (tests/platform/contract/files_contract.cpp); here what POSIX adds.

TEST_F(Files, AnExclusiveOpenKeepsOutAnotherProcessAndReplaceKeepsTheMode) {
  files.ReplaceAtomically(P("comms.log"), Bytes("previous"));
  auto holder = files.Open(P("comms.log"), FileMode::kReadWriteCreate, true);
  ASSERT_NE(holder, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(PosixFileSystem().Open(P("comms.log"), FileMode::kCreate, true) == nullptr ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Text(files.ReadAll(P("comms.log"), 100)), "previous");

  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("0123456789")));
  fs::permissions(P("zorv.mac"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("new")));
  EXPECT_EQ(Text(files.ReadAll(P("zorv.mac"), 100)), "new");
  EXPECT_EQ(fs::status(P("zorv.mac")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The failures say why, in the system's words. A path component that is a
// regular file fails for root too.
TEST_F(Files, FailuresNameTheSystemsReason) {
  ASSERT_TRUE(files.ReplaceAtomically(P("plain"), Bytes("x")));
  std::string reason;
  EXPECT_FALSE(files.ReplaceOrExplain(P("plain/Device.sts"), Bytes("x"), reason));
  EXPECT_EQ(reason, "Not a directory");
  EXPECT_EQ(files.OpenOrExplain(P("plain/comms.log"), FileMode::kCreate, true, reason), nullptr);
  EXPECT_EQ(reason, "Not a directory");
  EXPECT_EQ(files.OpenOrExplain(P("missing"), FileMode::kRead, false, reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(files.DirectoryProblem(P("plain/Device.sts")), "Not a directory");
  EXPECT_EQ(files.DirectoryProblem(P("gone/Device.sts")), "No such file or directory");
  EXPECT_EQ(files.DirectoryProblem(P("Device.sts")), "");
  EXPECT_EQ(files.DirectoryProblem(""), "File name too long");
  // A file held exclusively by another handle is busy.
  auto held = files.Open(P("comms.log"), FileMode::kCreate, true);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(files.OpenOrExplain(P("comms.log"), FileMode::kCreate, true, reason), nullptr);
  EXPECT_EQ(reason, "Device or resource busy");
  EXPECT_FALSE(files.Rename(P("gone"), P("comms.log.1"), reason));
  EXPECT_EQ(reason, "No such file or directory");
}

// Leftovers of interrupted saves carry their writer's pid; only those of
// writers that are gone are removed, since other programs save into the
// same directory.
TEST_F(Files, StaleTemporariesOfGoneWritersAreRemovedOthersStay) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its pid and would look like a running
  // writer.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid is gone now
  auto touch = [&](const std::string& name) { ASSERT_TRUE(files.ReplaceAtomically(P(name.c_str()), Bytes("t"))); };
  // The pattern is a dot, the target's name, the writer's pid and a random part. The five names
  // differ in one respect each, and only this one has both the right target and a writer that is
  // gone.
  const std::string gone = ".Device.sts." + std::to_string(child) + ".a1B2c3";
  const std::string mine = ".Device.sts." + std::to_string(::getpid()) + ".d4E5f6";
  const std::string running = ".Device.sts.1.g7H8i9";  // the init process always runs
  const std::string unnamed = ".Device.sts.j0K1l2";    // no writer named: cannot tell
  const std::string otherFile = ".zorv.mac." + std::to_string(child) + ".m3N4o5";
  for (const auto& name : {gone, mine, running, unnamed, otherFile}) touch(name);
  ASSERT_TRUE(files.ReplaceAtomically(P("Device.sts"), Bytes("table")));

  // Cleaning up for one target leaves those of others alone, even when their writer is gone, as
  // with the one for zorv.mac.
  EXPECT_EQ(files.RemoveStaleTemporaries(P("Device.sts")), 1);
  EXPECT_FALSE(files.Exists(P(gone.c_str())));
  for (const auto& name : {mine, running, unnamed, otherFile}) EXPECT_TRUE(files.Exists(P(name.c_str()))) << name;
  EXPECT_EQ(Text(files.ReadAll(P("Device.sts"), 10)), "table");
}

// A working directory that other users can write (as root sees it too), in
// which someone has planted links and a pipe under the data files' names.
TEST_F(Files, PlantedLinksAndPipesAreNeverWrittenThrough) {
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  // Writable by everyone with the sticky bit, as /tmp usually is.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = P("victim");
  {
    auto f = files.Open(victim, FileMode::kCreate);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Write(Bytes("precious")), 8);
  }
  // The three modes that can write, one of them with an exclusive claim.
  const struct {
    const char* name;
    FileMode mode;
    bool exclusive;
  } opens[] = {
      {"comms.log", FileMode::kCreate, true},
      {"zorv.log", FileMode::kReadWriteCreate, false},
      {"macro.~mp", FileMode::kReadWrite, false},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(o.name);
    const fs::path planted = shared / o.name;
    fs::create_symlink(victim, planted);
    // The link leads to an ordinary file this user may write, so the refusal can only be due to
    // the link.
    EXPECT_EQ(files.Open(planted.string(), o.mode, o.exclusive), nullptr);
    fs::remove(planted);
    // Needs the name to be free, hence the removal above, which takes away the link and not its
    // target. Opening a pipe can wait for its other end, so the open has to return null here and
    // not hang.
    ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    EXPECT_EQ(files.Open(planted.string(), o.mode, o.exclusive), nullptr) << "a pipe is no data file";
    fs::remove(planted);
  }
  // Reading may follow a link: it changes nothing.
  fs::create_symlink(victim, shared / "2way.dev");
  EXPECT_EQ(Text(files.ReadAll((shared / "2way.dev").string(), 100)), "precious");
  // The status table replaces the link itself.
  fs::create_symlink(victim, shared / "Device.sts");
  ASSERT_TRUE(files.ReplaceAtomically((shared / "Device.sts").string(), Bytes("table")));
  EXPECT_FALSE(fs::is_symlink(shared / "Device.sts"));
  EXPECT_EQ(Text(files.ReadAll((shared / "Device.sts").string(), 100)), "table");
  // Covers all the cases above: a kCreate that had followed its link would have emptied this file.
  EXPECT_EQ(Text(files.ReadAll(victim, 100)), "precious");
}

}  // namespace
}  // namespace hestara::platform::posix

namespace hestara::platform::posix {
namespace {

// Names that differ only in case name one file: the exact name first, else
// the only match, else the exact name and one warning.
class CaseFiles : public Files {
 protected:
  // Goes through the C library and not through the file system under test, so the name on disk is
  // exactly the one given, without any matching of case.
  void Write(const char* name, std::string_view text) {
    std::FILE* f = std::fopen(P(name), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string Read(const char* name) {
    std::FILE* f = std::fopen(P(name), "rb");
    if (f == nullptr) return "<none>";
    std::string out;
    char buf[64];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  // Hides the base's P and returns a pointer into held_, which is valid until the next call. Where
  // a call needs two paths or a string, the tests use Files::P.
  const char* P(const char* name) {
    held_ = Files::P(name);
    return held_.c_str();
  }
  std::vector<std::string> warnings;
  // Unlike the base's file system, this one is given a callback for warnings. It writes into the
  // list above, which is declared first and so outlives it.
  PosixFileSystem caseFiles{[this](std::string_view line) { warnings.emplace_back(line); }};
  std::string held_;
};

TEST_F(CaseFiles, TheOnlyMatchIsTheFileItsNameStandsFor) {
  Write("Comms.log", "the last run\r\n");
  std::string reason;
  // The older bridge deletes "comms.log" at start, then writes "Comms.log".
  EXPECT_TRUE(caseFiles.Exists(Files::P("comms.log")));
  // The file on disk is "Comms.log", the only match for the name asked for, and so the one
  // removed.
  EXPECT_TRUE(caseFiles.Remove(Files::P("comms.log"), reason));
  EXPECT_FALSE(fs::exists(dir / "Comms.log"));
  auto file = caseFiles.Open(Files::P("Comms.log"), FileMode::kReadWriteCreate);
  ASSERT_NE(file, nullptr);
  file->Write(Bytes("new run\r\n"));
  file.reset();
  EXPECT_EQ(Read("Comms.log"), "new run\r\n");

  // "Device.sts" saved by another program as "DEVICE.STS": read and replaced in place.
  Write("DEVICE.STS", "old");
  EXPECT_EQ(Text(caseFiles.ReadAll(Files::P("Device.sts"), 10)), "old");
  // Replacing keeps the name found on disk and creates no second file in the other case.
  ASSERT_TRUE(caseFiles.ReplaceAtomically(Files::P("Device.sts"), Bytes("new")));
  EXPECT_EQ(Read("DEVICE.STS"), "new");
  EXPECT_FALSE(fs::exists(dir / "Device.sts"));
  // Renamed from and to the names they stand for.
  Write("comms.LOG.1", "previous");
  // Both ends are matched: the source is "Comms.log" on disk and the target "comms.LOG.1", which
  // keeps its spelling and takes the new content.
  ASSERT_TRUE(caseFiles.Rename(Files::P("comms.log"), Files::P("Comms.log.1"), reason)) << reason;
  EXPECT_EQ(Read("comms.LOG.1"), "new run\r\n");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(CaseFiles, TheExactNameComesFirstAndSeveralMatchesWarnOnce) {
  Write("device.sts", "lower");
  Write("Device.sts", "exact");
  EXPECT_EQ(Text(caseFiles.ReadAll(Files::P("Device.sts"), 10)), "exact");
  EXPECT_TRUE(warnings.empty());  // the exact name is there: no question

  Write("DEVICE.STS", "upper");
  // With the exact name gone, two files match equally well. None is picked: reads find nothing,
  // and the three tries give one warning that lists both names.
  std::remove(P("Device.sts"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(caseFiles.ReadAll(Files::P("Device.sts"), 10), std::nullopt);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].find("\"DEVICE.STS\", \"device.sts\""), std::string::npos) << warnings[0];
  // A write then makes the exact name, touching neither.
  ASSERT_TRUE(caseFiles.ReplaceAtomically(Files::P("Device.sts"), Bytes("mine")));
  // Three files now differ only in case, each with its own content.
  EXPECT_EQ(Read("Device.sts"), "mine");
  EXPECT_EQ(Read("device.sts"), "lower");
  EXPECT_EQ(Read("DEVICE.STS"), "upper");
}

TEST_F(CaseFiles, NoMatchKeepsTheNameAndAPlantedLinkIsStillRefused) {
  auto file = caseFiles.Open(Files::P("Comms.log"), FileMode::kReadWriteCreate);
  ASSERT_NE(file, nullptr);
  file.reset();
  EXPECT_TRUE(fs::exists(dir / "Comms.log"));
  // Clears the exact name, so that the link planted next is the only match for it.
  fs::remove(dir / "Comms.log");

  Write("target", "keep");
  fs::create_symlink(dir / "target", dir / "COMMS.LOG");
  // Matching by case leads to "COMMS.LOG", and the rule about links is applied to the name found,
  // so its target stays unchanged.
  EXPECT_EQ(caseFiles.Open(Files::P("Comms.log"), FileMode::kReadWriteCreate), nullptr);
  EXPECT_EQ(Read("target"), "keep");
}

}  // namespace
}  // namespace hestara::platform::posix
