#include "platform/posix/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Text(const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hestara-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const char* name) const { return (dir / name).string(); }

  fs::path dir;
  PosixFileSystem files;
};

TEST_F(Files, OpenModesBehaveAsTheProgramsExpect) {
  EXPECT_EQ(files.Open(P("Device.sts"), FileMode::kRead), nullptr);
  EXPECT_EQ(files.Open(P("Device.sts"), FileMode::kReadWrite), nullptr);
  {
    auto f = files.Open(P("Device.sts"), FileMode::kReadWriteCreate);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Write(Bytes("hello world")), 11);
    EXPECT_EQ(f->Size(), 11);
  }
  {
    auto f = files.Open(P("Device.sts"), FileMode::kReadWrite);
    ASSERT_NE(f, nullptr);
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
  EXPECT_EQ(files.Open(dir.string(), FileMode::kRead), nullptr) << "a directory is no file";
}

TEST_F(Files, AnExclusiveOpenKeepsOutOtherExclusiveOpensAndIsNotEmptiedByThem) {
  files.ReplaceAtomically(P("comms.log"), Bytes("previous"));
  auto holder = files.Open(P("comms.log"), FileMode::kReadWriteCreate, true);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
  EXPECT_EQ(Text(files.ReadAll(P("comms.log"), 100)), "previous");
  // Another process is kept out too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(PosixFileSystem().Open(P("comms.log"), FileMode::kCreate, true) == nullptr ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Locking a held handle keeps it held.
  EXPECT_TRUE(holder->Lock());
  holder->Unlock();
  EXPECT_EQ(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
  holder.reset();
  EXPECT_NE(files.Open(P("comms.log"), FileMode::kCreate, true), nullptr);
}

TEST_F(Files, ReadAllStopsAtItsCapAndReplaceKeepsTheMode) {
  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("0123456789")));
  EXPECT_EQ(Text(files.ReadAll(P("zorv.mac"), 4)), "0123");
  EXPECT_EQ(Text(files.ReadAll(P("missing"), 4)), "<none>");
  fs::permissions(P("zorv.mac"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(files.ReplaceAtomically(P("zorv.mac"), Bytes("new")));
  EXPECT_EQ(Text(files.ReadAll(P("zorv.mac"), 100)), "new");
  EXPECT_EQ(fs::status(P("zorv.mac")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(files.ReplaceAtomically(P("no/such/dir/f"), Bytes("x")));
  EXPECT_TRUE(files.MakeDirectories(P("a/b/c")));
  EXPECT_TRUE(files.Exists(P("a/b/c")));
  EXPECT_TRUE(files.ReplaceAtomically(P("a/b/c/f"), Bytes("x")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b/c"), fs::directory_iterator()), 1)
      << "no temporary file left";
}

}  // namespace
}  // namespace hestara::platform::posix
