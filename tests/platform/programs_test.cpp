/*
 * Starts real programs through the POSIX launcher and judges them by what they leave behind: files
 * in a temporary directory, an exit status, or lines on the error stream. The fixture gives each
 * test its own directory, stream and launcher. A test starts a program, waits for it with the
 * fixture's helper and only then looks at the files, since the program runs beside the test.
 * Programs that must not run are small scripts that would leave a mark file.
 */
#include "platform/posix/posix_programs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hestara-programs-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  int WaitLast() {
    int status = -1;
    // This reaps the child, so it works once for each successful Start. If the wait fails, status
    // stays -1.
    EXPECT_EQ(::waitpid(programs.LastStarted(), &status, 0), programs.LastStarted());
    return status;
  }

  fs::path dir;
  std::ostringstream errors;
  // Declared after errors, whose address it keeps, so it is also destroyed before it.
  PosixPrograms programs{&errors};
};

TEST_F(Programs, ArgumentsArriveVerbatimWithoutAShellInTheWorkingDirectory) {
  // A shell would run the two touch commands and redirect into out, making the files looked for
  // below. The text has no slash, so it can be a single file name.
  const std::string tricky = "a;b $(touch pwned) `touch pwned2` | * > out && \"q\" 'x'";
  // touch makes a file of that exact name, relative to the working directory.
  ASSERT_TRUE(programs.Start("touch", {tricky, "second arg"}, dir.string(), true));
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dir / tricky));
  EXPECT_TRUE(fs::exists(dir / "second arg"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Programs, StandardInputIsEmpty) {
  // cat copies its standard input: from /dev/null, nothing.
  const std::string out = (dir / "stdin.txt").string();
  // With sh -c the argument after the script becomes $0, so the path reaches the redirection
  // without being pasted into the script.
  ASSERT_TRUE(programs.Start("sh", {"-c", "cat > \"$0\"", out}, "", false));
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(Programs, TheProgramInheritsNoDescriptorBlockedSignalOrHandler) {
  // A number far above those that sh and ls open for themselves, so finding it in the child's list
  // means that it was inherited.
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);  // without close-on-exec
  ASSERT_EQ(leaked, 57);
  sigset_t block, old;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  ::signal(SIGUSR1, SIG_IGN);
  const std::string out = (dir / "child.txt").string();
  // A blocked mask and an ignored signal both survive exec, unlike a handler, so the launcher has
  // to reset them. The child reports its own state from /proc.
  const bool started = programs.Start(
      "sh", {"-c", "ls /proc/self/fd > \"$0\"; grep -E '^Sig(Blk|Ign)' /proc/self/status >> \"$0\"", out}, "",
      false);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGUSR1, SIG_DFL);
  ::close(leaked);
  // Checked only after the mask, SIGUSR1 and the descriptor are put back, because a failed ASSERT
  // leaves the test at once.
  ASSERT_TRUE(started);
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::vector<std::string> fds;
  std::string sigBlk, sigIgn;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:")) sigBlk = line;
    else if (line.starts_with("SigIgn:")) sigIgn = line;
    else fds.push_back(line);
  }
  // 0 to 2, and the descriptor ls opened to read the directory.
  EXPECT_THAT(fds, ::testing::Not(::testing::Contains(std::to_string(leaked))));
  EXPECT_EQ(sigBlk, "SigBlk:\t0000000000000000");
  // Signals 1 to 31 at their defaults (the C library keeps its own above).
  ASSERT_TRUE(sigIgn.starts_with("SigIgn:\t")) << sigIgn;
  // The hexadecimal mask starts after the 8 characters of "SigIgn:" and the tab. Signal n is bit
  // n-1, so the constant keeps signals 1 to 31; SIGUSR1, if it is number 10, would show as 0x200.
  EXPECT_EQ(std::stoull(sigIgn.substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u) << sigIgn;
}

TEST_F(Programs, AProgramThatCannotBeStartedIsReported) {
  EXPECT_FALSE(programs.Start("hestara-no-such-program", {}, "", false));
  EXPECT_FALSE(programs.Start("", {}, "", false));
  // The program itself exists, so only the missing working directory can be the cause.
  EXPECT_FALSE(programs.Start("true", {}, (dir / "missing").string(), false));
}

// A program that, when run, leaves a mark file beside it.
void WriteMarker(const fs::path& program) {
  // $0 is the path the script was run by, so work/ZAVEZERAR.EXE leaves work/ZAVEZERAR.EXE.ran. The
  // temporary stream closes at the end of this statement, so the script is complete before
  // anything starts it.
  std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
}

// Directories that others can write (root sees the mode bits too): whatever
// lies there under the scheduler's name may have been put there by anyone.
TEST_F(Programs, AProgramWhereOtherUsersCouldHavePutItIsNeverRun) {
  // The sticky bit only stops users from removing or renaming each other's files. Anyone can still
  // add one, so such a directory is refused like the others.
  const struct {
    const char* what;
    fs::perms mode;
    bool run;
  } cases[] = {
      {"private directory", fs::perms::owner_all, true},
      {"world-writable with the sticky bit, as /tmp", fs::perms::all | fs::perms::sticky_bit, false},
      {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir / "work";
    fs::create_directory(work);
    WriteMarker(work / "ZAVEZERAR.EXE");
    // Set separately because the umask would take bits away from a mode given on creation. The
    // script itself stays writable by its owner alone, so the directory is all that differs
    // between the cases.
    fs::permissions(work, c.mode);
    // Emptied so that the comparisons below see this case's lines only.
    errors.str("");
    const std::string program = (work / "ZAVEZERAR.EXE").string();
    ASSERT_EQ(programs.Start(program, {"no tag", "A1 On, Delay 005"}, "", true), c.run);
    if (c.run) {
      const int status = WaitLast();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(fs::exists(program + ".ran"));
      EXPECT_EQ(errors.str(), "");
    } else {
      EXPECT_EQ(errors.str(), "programs: " + program + " is not started: the directory " + work.string() +
                                  " can be written by other users\n");
      EXPECT_FALSE(fs::exists(program + ".ran"));
    }
    fs::permissions(work, fs::perms::owner_all);
    fs::remove_all(work);
  }
}

TEST_F(Programs, NeitherALinkIntoNorAPathSearchThroughAnOpenDirectoryRunsItsProgram) {
  const fs::path open = dir / "open";
  const fs::path safe = dir / "safe";
  fs::create_directory(open);
  fs::create_directory(safe);
  WriteMarker(open / "ZAVEZERAR.EXE");
  fs::permissions(open, fs::perms::all);
  // The link lies in a private directory, so looking only at the path as given would let it pass.
  // The message must name the directory of the link's target.
  fs::create_symlink(open / "ZAVEZERAR.EXE", safe / "ZAVEZERAR.EXE");
  EXPECT_FALSE(programs.Start((safe / "ZAVEZERAR.EXE").string(), {}, "", true));
  EXPECT_THAT(errors.str(), ::testing::HasSubstr("the directory " + open.string() + " can be written"));

  // A plain name found in such a directory of PATH, and one relative to the
  // working directory.
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (open.string() + ":" + savedPath).c_str(), 1);
  // The result is kept and checked after PATH is restored, and open stands first in PATH so that
  // its program is the one found.
  const bool byName = programs.Start("ZAVEZERAR.EXE", {}, "", true);
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_FALSE(byName);
  EXPECT_FALSE(programs.Start("./ZAVEZERAR.EXE", {}, open.string(), true));
  EXPECT_FALSE(fs::exists(open / "ZAVEZERAR.EXE.ran"));
  fs::permissions(open, fs::perms::owner_all);
}

TEST_F(Programs, ShowHelpNamesTheFileAndSaysWhetherItExists) {
  const std::string help = (dir / "HSHelp.hlp").string();
  EXPECT_FALSE(programs.ShowHelp(help));
  std::ofstream(help) << "help";
  EXPECT_TRUE(programs.ShowHelp(help));
  // Both calls wrote to the same stream: the first while the file was missing, the second after it
  // was made.
  EXPECT_EQ(errors.str(), "help: " + help + " not found\nhelp: would show " + help +
                              " (no help viewer on this system)\n");
}

// The file browser is the desktop's opener, found in PATH, given the
// directory as its one argument.
TEST_F(Programs, ShowFolderHandsTheDirectoryToTheDesktopsOpener) {
  const fs::path opener = dir / "xdg-open";
  const fs::path seen = dir / "seen.txt";
  // Writes the number of arguments and the first one. If the space in the directory's name split
  // it, the count would be 2 instead of 1.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  // Copied at once, since setenv may make the pointer from getenv invalid.
  const std::string saved = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  const bool shown = programs.ShowFolder("/data/my dir/");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(shown);
  // The opener writes its file while the test goes on, so the file is read only after the opener
  // has ended.
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1|/data/my dir/");
}

// PATH is replaced here, not extended as in the test above, so an opener installed on the machine
// cannot be found.
TEST_F(Programs, ShowFolderWithoutAnOpenerIsReported) {
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", dir.string().c_str(), 1);  // an empty directory: no opener in it
  EXPECT_FALSE(programs.ShowFolder("/tmp/"));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace hestara::platform::posix
