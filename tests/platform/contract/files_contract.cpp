// The data files' contract (platform/files.h), the same cases on every
// system: the open modes, an exclusive open, the cap of a whole read, a
// replace as a whole, the bounded lock, renames, and failures that say why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform_factory.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

namespace fs = std::filesystem;
using platform::FileMode;

// The span only borrows the characters of s and must not outlive them; the literals passed below
// last as long as the program.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Text(const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

class FilesContract : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no case runs without its directory.
  void SetUp() override { ASSERT_TRUE(fs::is_directory(place_.Location())); }
  std::string P(std::string_view name) const { return place_.File(name); }

  // Members are destroyed in reverse order: files_ goes first, and only then does place_ remove
  // the directory and what the test left in it.
  Place place_{PlaceKind::kFiles};
  std::unique_ptr<platform::IFileSystem> files_ = platform::MakeFileSystem();
};

TEST_F(FilesContract, OpenModesBehaveAsTheProgramsExpect) {
  auto& files = *files_;
  // The place is fresh, so the file does not exist yet: neither of these two modes may create it.
  EXPECT_EQ(files.Open(P("Device.sts"), FileMode::kRead), nullptr);
  EXPECT_EQ(files.Open(P("Device.sts"), FileMode::kReadWrite), nullptr);
  {
    // The inner scope closes this handle before the file is opened again in another mode.
    auto f = files.Open(P("Device.sts"), FileMode::kReadWriteCreate);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Write(Bytes("hello world")), 11);
    EXPECT_EQ(f->Size(), 11);
  }
  {
    auto f = files.Open(P("Device.sts"), FileMode::kReadWrite);
    ASSERT_NE(f, nullptr);
    // Offset 6 lies just past "hello ", so 5 of the 11 bytes remain and the read returns 5 instead
    // of filling the 16-byte buffer.
    EXPECT_EQ(f->Seek(6), 6);
    std::uint8_t buf[16];
    EXPECT_EQ(f->Read(buf), 5);
    EXPECT_EQ(std::string(buf, buf + 5), "world");
  }
  {
    auto f = files.Open(P("Device.sts"), FileMode::kRead);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Write(Bytes("x")), -1);
  }
  files.Open(P("Device.sts"), FileMode::kCreate);
  EXPECT_EQ(Text(files.ReadAll(P("Device.sts"), 100)), "");
  EXPECT_EQ(files.Open(place_.Location(), FileMode::kRead), nullptr) << "a directory is no file";
}

TEST_F(FilesContract, AnExclusiveOpenKeepsOutOtherExclusiveOpensAndIsNotEmptiedByThem) {
  auto& files = *files_;
  // This content is the evidence for the last checks: had a refused kCreate open emptied the file
  // before finding it held, "previous" would be lost.
  ASSERT_TRUE(files.ReplaceAtomically(P("comms.log"), Bytes("previous")));
  auto holder = files.Open(P("comms.log"), FileMode::kReadWriteCreate, true);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
  // A new object shares no members with files_, so the exclusion cannot rest on a list kept inside
  // one file system object.
  EXPECT_EQ(platform::MakeFileSystem()->Open(P("comms.log"), FileMode::kCreate, true), nullptr)
      << "another file system of the process is kept out too";
  // Locking a held handle keeps it held.
  EXPECT_TRUE(holder->Lock());
  // Unlock undoes only the Lock above; the exclusivity that came with the open lasts until the
  // handle is closed.
  holder->Unlock();
  EXPECT_EQ(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
  holder.reset();
  // Whether others may read it meanwhile is the system's (POSIX lets them);
  // the opens kept out emptied nothing.
  EXPECT_EQ(Text(files.ReadAll(P("comms.log"), 100)), "previous");
  EXPECT_NE(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
}

TEST_F(FilesContract, ReadAllStopsAtItsCapAndAReplaceIsWholeAndLeavesNoTemporary) {
  auto& files = *files_;
  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("0123456789")));
  // A file longer than the cap is no failure: of 10 bytes the first 4 come back.
  EXPECT_EQ(Text(files.ReadAll(P("zorv.mac"), 4)), "0123");
  EXPECT_EQ(Text(files.ReadAll(P("missing"), 4)), "<none>");
  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("new")));
  EXPECT_EQ(Text(files.ReadAll(P("zorv.mac"), 100)), "new");
  // A replace does not create missing parent directories; MakeDirectories does, with all levels in
  // one call.
  EXPECT_FALSE(files.ReplaceAtomically(P("no/such/dir/f"), Bytes("x")));
  EXPECT_TRUE(files.MakeDirectories(P("a/b/c")));
  EXPECT_TRUE(files.Exists(P("a/b/c")));
  EXPECT_FALSE(files.Exists(P("a/b/d")));
  EXPECT_TRUE(files.ReplaceAtomically(P("a/b/c/f"), Bytes("x")));
  // The first replace creates f and the second meets an existing one; after both the directory
  // must hold the single entry f.
  EXPECT_TRUE(files.ReplaceAtomically(P("a/b/c/f"), Bytes("y")));
  EXPECT_EQ(std::distance(fs::directory_iterator(P("a/b/c")), fs::directory_iterator()), 1)
      << "no temporary file left";
}

TEST_F(FilesContract, LockWithinGivesUpWhileAnotherHandleHoldsTheLock) {
  auto& files = *files_;
  // Neither open is exclusive, so both handles exist side by side and only the lock separates
  // them. It must belong to the handle: a lock owned by the process, like a POSIX fcntl record
  // lock, would let the second one in.
  auto holder = files.Open(P("zorv.log"), FileMode::kReadWriteCreate);
  auto other = files.Open(P("zorv.log"), FileMode::kReadWriteCreate);
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE(holder->Lock());
  EXPECT_FALSE(other->LockWithin(20));
  EXPECT_FALSE(other->LockWithin(0));
  holder->Unlock();
  // A bound of 0 still makes one attempt, which succeeds now that the lock is free.
  EXPECT_TRUE(other->LockWithin(0));
  other->Unlock();
}

TEST_F(FilesContract, RenameReplacesTheTarget) {
  auto& files = *files_;
  ASSERT_TRUE(files.ReplaceAtomically(P("comms.log"), Bytes("new")));
  ASSERT_TRUE(files.ReplaceAtomically(P("comms.log.1"), Bytes("old")));
  std::string reason;
  EXPECT_TRUE(files.Rename(P("comms.log"), P("comms.log.1"), reason));
  EXPECT_EQ(Text(files.ReadAll(P("comms.log.1"), 10)), "new");
  EXPECT_FALSE(files.Exists(P("comms.log")));
  // The first rename took the source away, so the same call now fails for want of it.
  EXPECT_FALSE(files.Rename(P("comms.log"), P("comms.log.1"), reason));
  EXPECT_NE(reason, "");
  EXPECT_EQ(Text(files.ReadAll(P("comms.log.1"), 10)), "new") << "a failed rename leaves the target";
}

// The words are each system's own (its tests check them); every failure has some.
TEST_F(FilesContract, FailuresSayWhyAndAWritableDirectoryHasNoProblem) {
  auto& files = *files_;
  // A regular file used as a parent directory makes every path below it fail.
  ASSERT_TRUE(files.ReplaceAtomically(P("plain"), Bytes("x")));
  struct Case {
    const char* what;
    std::function<bool(std::string&)> fails;  // true when it failed, with the reason filled in
  } cases[] = {
      {"replace below a file", [&](std::string& r) { return !files.ReplaceOrExplain(P("plain/Device.sts"), Bytes("x"), r); }},
      {"open below a file",
       [&](std::string& r) { return files.OpenOrExplain(P("plain/comms.log"), FileMode::kCreate, true, r) == nullptr; }},
      {"open a missing file",
       [&](std::string& r) { return files.OpenOrExplain(P("missing"), FileMode::kRead, false, r) == nullptr; }},
      {"directory that is a file", [&](std::string& r) { return !(r = files.DirectoryProblem(P("plain/Device.sts"))).empty(); }},
      {"directory that is missing", [&](std::string& r) { return !(r = files.DirectoryProblem(P("gone/Device.sts"))).empty(); }},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty reason, so text left by one failure cannot pass for
    // another's.
    std::string reason;
    EXPECT_TRUE(c.fails(reason)) << c.what;
    EXPECT_NE(reason, "") << c.what;
  }
  // Device.sts itself does not exist here: the question concerns the directory it would lie in,
  // and an empty answer means no problem.
  EXPECT_EQ(files.DirectoryProblem(P("Device.sts")), "");
  // A file held exclusively by another handle cannot be opened, and says so.
  auto held = files.Open(P("comms.log"), FileMode::kCreate, true);
  ASSERT_NE(held, nullptr);
  std::string reason;
  EXPECT_EQ(files.OpenOrExplain(P("comms.log"), FileMode::kCreate, true, reason), nullptr);
  EXPECT_NE(reason, "");
}

}  // namespace
}  // namespace hestara::platform_contract
