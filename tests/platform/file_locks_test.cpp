// The file locks the programs take, while another program holds them and
// does not let go: every wait ends, with a defined outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/registered_messages.h"

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Far longer than any bound of the programs: a call still waiting then waits without end.
constexpr auto kGenerous = std::chrono::seconds(30);

// Another program's hold of a file's lock: its own open of the file, so the
// lock conflicts with every other open, in this process too.
class Holder {
 public:
  explicit Holder(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~Holder() { LetGo(); }
  void LetGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The outcome of call, run on a thread of its own; nullopt when it has not
// returned within kGenerous (the holder then lets go, so the call can end
// and the test with it).
template <typename T>
std::optional<T> Within(Holder& holder, std::function<T()> call) {
  auto result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(kGenerous) == std::future_status::ready) return result.get();
  holder.LetGo();
  result.wait();
  return std::nullopt;
}

class FileLocks : public ::testing::Test {
 protected:
  FileLocks() : dir_(fs::temp_directory_path() / ("file-locks-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  ~FileLocks() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Table() const { return dir_ / kMessageTableName; }

  const fs::path dir_;
};

TEST_F(FileLocks, AHeldMessageTableDelaysOnlyNewNamesAndThoseForABoundedTime) {
  MessageTable table(dir_.string());
  std::string error;
  const std::uint32_t comms = table.Register("ZORV_COMMS", &error);
  ASSERT_NE(comms, 0u) << error;
  Holder holder(Table());

  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string expected;  // what the call answers; a new name: its error
  } cases[] = {
      {"a name already in the table keeps its number",
       [&] { return std::to_string(table.Register("zorv_comms", nullptr)); }, std::to_string(comms)},
      {"the name of a number", [&] { return table.NameOf(comms); }, "ZORV_COMMS"},
      {"a new name is not registered, and says why",
       [&] {
         std::string why;
         return table.Register("NEW_NAME", &why) == 0 ? why : std::string("registered");
       },
       "another program holds its lock (waited 1000 ms)"},
      {"a second new name while it is held tries once and is said no more",
       [&] {
         std::string why = "untouched";
         return table.Register("OTHER_NAME", &why) == 0 ? why : std::string("registered");
       },
       "untouched"},
  };
  for (const auto& c : cases) {
    const auto got = Within<std::string>(holder, c.call);
    ASSERT_TRUE(got.has_value()) << c.what << ": still waiting after " << kGenerous.count() << " s";
    EXPECT_THAT(*got, HasSubstr(c.expected)) << c.what;
  }

  holder.LetGo();
  error.clear();
  const std::uint32_t fresh = table.Register("NEW_NAME", &error);
  EXPECT_NE(fresh, 0u) << error;
  EXPECT_NE(fresh, comms);
  EXPECT_EQ(RegisteredMessageName(dir_.string(), fresh), "NEW_NAME");
  // Had again: the next hold is waited for and said again.
  Holder again(Table());
  const auto said = Within<std::string>(again, [&] {
    std::string why;
    return table.Register("THIRD_NAME", &why) == 0 ? why : std::string("registered");
  });
  ASSERT_TRUE(said.has_value());
  EXPECT_THAT(*said, HasSubstr("another program holds its lock"));
}

TEST_F(FileLocks, AFileLockHeldByAnotherProgramIsGivenUpAfterItsBound) {
  PosixFileSystem files;
  const std::string path = (dir_ / "zorv.log").string();
  auto mine = files.Open(path, FileMode::kReadWriteCreate);
  ASSERT_TRUE(mine);
  Holder holder(path);
  const auto locked = Within<bool>(holder, [&] { return mine->Lock(); });
  ASSERT_TRUE(locked.has_value()) << "Lock() still waiting after " << kGenerous.count() << " s";
  EXPECT_FALSE(*locked);
  const auto within = Within<bool>(holder, [&] { return mine->LockWithin(20); });
  ASSERT_TRUE(within.has_value());
  EXPECT_FALSE(*within);
  holder.LetGo();
  EXPECT_TRUE(mine->Lock());
  mine->Unlock();
}

}  // namespace
}  // namespace hestara::platform::posix
