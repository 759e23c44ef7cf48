// zorvctl settings against a settings file of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/posix_serial_port.h"
#include "platform/posix/settings_store.h"

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;

// status is -1 when the shell could not be started or did not exit normally.
struct Result {
  int status;
  std::string out;
};

class ZorvctlSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose into this array, so it cannot be a string literal.
    char templ[] = "/tmp/hestara-zorvctl-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
    file = (dir / "settings.reg").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // args are passed through the shell: keep them to plain words or quote them.
  // With errors, standard error is in out too. A run that has not ended
  // after a minute is ended (status 124).
  Result Run(const std::string& args, bool errors = false) {
    // The variable is set for timeout and inherited by zorvctl, so the program works on this
    // test's file.
    const std::string cmd = "HESTARA_SETTINGS='" + file + "' timeout 60 " + std::string(HESTARA_BIN_DIR) +
                            "/zorvctl settings " + args + (errors ? " 2>&1" : " 2>/dev/null");
    Result r{-1, {}};
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  fs::path dir;
  std::string file;
};

TEST_F(ZorvctlSettings, SetsAndGetsTextsAndDwordsAsTheBridgesReadThem) {
  EXPECT_EQ(Run("path").out, file + "\n");
  // Exit code 1 stands for a missing value or a refused write, 2 for a number out of range:
  // 4294967296 is 2 to the power of 32, one more than a dword holds.
  EXPECT_EQ(Run("get WorkingDirectory").status, 1);
  EXPECT_EQ(Run("set WorkingDirectory '/tmp/with space/'").status, 0);
  EXPECT_EQ(Run("get workingdirectory").out, "/tmp/with space/\n");
  EXPECT_EQ(Run("get HouseCode --default A").out, "A\n");
  EXPECT_EQ(Run("get housecode").out, "A\n") << "--default wrote it back";
  EXPECT_EQ(Run("set-dword COM_Index 0x0b").status, 0);
  EXPECT_EQ(Run("get-dword com_index").out, "11\n");
  EXPECT_EQ(Run("set-dword COM_Index 4294967296").status, 2);
  EXPECT_EQ(Run("get-dword Missing").status, 1);
  EXPECT_EQ(Run("set X 'a\nb'").status, 1);

  // Read back through the store itself: a text is the default value of a key with its name, a
  // dword a named value in the common key.
  auto store = CreateFileSettingsStore(file);
  EXPECT_EQ(store->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"), "/tmp/with space/");
  EXPECT_EQ(store->GetDword("Software\\Zorv\\Hestara(TM)", "COM_Index"), 11u);
}

TEST_F(ZorvctlSettings, MapPortPointsAComPortAtADevice) {
  EXPECT_EQ(Run("map-port 2 /dev/pts/99").status, 0);
  EXPECT_NE(Run("map-port 9 /dev/x").status, 0);
  auto store = CreateFileSettingsStore(file);
  auto ports = CreateSerialPorts(*store);
  EXPECT_EQ(ports->DevicePathFor(2), "/dev/pts/99");
  // A port without a mapping falls back to the device numbered one lower.
  EXPECT_EQ(ports->DevicePathFor(3), "/dev/ttyS2");
}

TEST_F(ZorvctlSettings, AnUnparseableFileIsLeftAloneAndTheWriteFails) {
  {
    // A hex value is a type the store does not parse, and one such line is enough for the whole
    // file to be left as it is.
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"Blob\"=hex:00\n", f);
    std::fclose(f);
  }
  const auto before = fs::file_size(file);
  EXPECT_EQ(Run("set-dword COM_Index 3").status, 1);
  EXPECT_EQ(fs::file_size(file), before);
}

TEST_F(ZorvctlSettings, ASettingsLockHeldByAnotherProgramEndsTheWriteWithAMessage) {
  const std::string lockPath = file + ".lock";
  // flock belongs to the opened file, so the program's own open of the same path has to wait or
  // give up. O_CLOEXEC keeps this descriptor, and with it the lock, out of the programs Run
  // starts.
  const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Result r = Run("set WorkingDirectory /tmp/", true);
  EXPECT_EQ(r.status, 1) << "124: it waited for the lock without end";
  EXPECT_THAT(r.out, ::testing::HasSubstr("another program holds the lock " + lockPath));
  EXPECT_THAT(r.out, ::testing::HasSubstr("zorvctl: the setting could not be written to " + file));
  ::close(held);
  // Closing the descriptor released the lock, so the same write now goes through.
  EXPECT_EQ(Run("set WorkingDirectory /tmp/").status, 0);
}

}  // namespace
}  // namespace hestara::platform::posix
