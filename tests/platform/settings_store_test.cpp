/*
 * Tests the settings store that keeps its keys and values in a text file in the registry export
 * format. Most tests write through one store object, then check the raw bytes of the file or read
 * them through a second store, so that results come from disk and not from memory. Others plant a
 * hand-made file first and check what is accepted, what is refused and what is reported. Child
 * processes stand in for other programs to test killed writers, concurrent changes and a held
 * lock. Each fixture test works in its own temporary directory, with a lock file beside the
 * settings file.
 */
#include "platform/posix/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/registry_file.h"

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Optional;

constexpr const char* kSuite = "Software\\Zorv\\Hestara(TM)";

// Binary mode keeps CR LF, zero bytes and byte-order marks visible to the comparisons. A file that
// cannot be opened reads as empty text.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The stream creates no directories, so tests that plant a file create
// the parent directory first.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/hestara-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
    // The directory "sub" is not created here: a store's first write has to make it.
    path = dir / "sub" / "settings.reg";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Each call makes a new store on the same file, and all of them report into the one errors
  // stream. A check that errors is empty therefore covers every store the test made this way.
  std::unique_ptr<ISettingsStore> Store() { return CreateFileSettingsStore(path.string(), &errors); }

  fs::path dir;
  fs::path path;
  std::ostringstream errors;
};

TEST_F(SettingsStore, WritesTheRegistryExportFormatAndReadsItBack) {
  auto store = Store();
  EXPECT_EQ(store->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"), std::nullopt);
  EXPECT_FALSE(fs::exists(path)) << "reading creates no file";

  // The value holds quotes and ends in a backslash. Unescaped, that last backslash would swallow
  // the closing quote in the file.
  ASSERT_TRUE(store->SetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", "C:\\Zorv \"x\"\\"));
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 10));
  ASSERT_TRUE(store->SetString("Software\\Zorv\\Hestara(TM)\\Ports", "COM2", "/dev/ttyUSB0"));
  // Sections appear in the order in which they were first written, not sorted: the suite key
  // follows its own subkey. The number 10 is written as eight lower-case hexadecimal digits,
  // 0000000a.
  EXPECT_EQ(ReadFile(path),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n"
            "@=\"C:\\\\Zorv \\\"x\\\"\\\\\"\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n"
            "\"COM_Index\"=dword:0000000a\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n"
            "\"COM2\"=\"/dev/ttyUSB0\"\n");

  auto again = Store();
  EXPECT_THAT(again->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"), Optional(Eq("C:\\Zorv \"x\"\\")));
  EXPECT_THAT(again->GetDword(kSuite, "COM_Index"), Optional(10u));
  // A value of the other type is not there for the asking type.
  EXPECT_EQ(again->GetString(kSuite, "COM_Index"), std::nullopt);
  EXPECT_EQ(again->Location(), path.string());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(SettingsStore, KeysAndNamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  auto store = Store();
  EXPECT_FALSE(store->KeyExists("Software\\Zorv\\Hestara(TM)\\ComPort"));
  // A created key exists but has no default value, and the two are told apart: KeyExists is true
  // while GetDefault gives nullopt.
  ASSERT_TRUE(store->CreateKey("Software\\Zorv\\Hestara(TM)\\ComPort"));
  EXPECT_TRUE(store->KeyExists("software\\zorv\\hestara(tm)\\COMPORT"));
  EXPECT_EQ(store->GetDefault("Software\\Zorv\\Hestara(TM)\\ComPort"), std::nullopt) << "a key without a default value";
  ASSERT_TRUE(store->SetDefault("Software\\Zorv\\Hestara(TM)\\HouseCode", "C"));
  EXPECT_THAT(store->GetDefault("software\\zorv\\HESTARA(tm)\\Housecode"), Optional(Eq("C")));
  // Writing under another spelling changes the value of the existing key. The file keeps
  // HouseCode, the spelling that came first, and the same holds for the value name COM_Index
  // below.
  ASSERT_TRUE(store->SetDefault("SOFTWARE\\ZORV\\Hestara(TM)\\HOUSECODE", "D"));
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 1));
  ASSERT_TRUE(store->SetDword(kSuite, "com_INDEX", 4));
  EXPECT_THAT(store->GetDword(kSuite, "Com_Index"), Optional(4u));
  const std::string text = ReadFile(path);
  EXPECT_THAT(text, HasSubstr("[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\HouseCode]\n@=\"D\"\n"));
  EXPECT_THAT(text, HasSubstr("\"COM_Index\"=dword:00000004\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("HOUSECODE")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("com_INDEX")));
}

// Covers a byte-order mark, CR LF line ends, a comment line, a root name in lower case, blanks
// around the equals sign and DWORD in capitals. The suite key also occurs twice in the same
// spelling, and its sections are merged.
TEST_F(SettingsStore, ReadsWhatPeopleAndOtherToolsWrite) {
  fs::create_directories(path.parent_path());
  WriteFile(path,
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; written by hand\r\n"
            "[hkey_current_user\\Software\\Zorv\\Hestara(TM)]\r\n"
            "\"COM_Index\" = DWORD:0000000B\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
            "\"Kept\"=\"yes\"\r\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Trackcode]\r\n"
            "@=\"B\"\r\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\r\n"
            "\"Second\"=\"section merged\"\r\n");
  auto store = Store();
  EXPECT_THAT(store->GetDword(kSuite, "COM_Index"), Optional(11u));
  EXPECT_THAT(store->GetDefault("Software\\Zorv\\Hestara(TM)\\Trackcode"), Optional(Eq("B")));
  EXPECT_THAT(store->GetString(kSuite, "second"), Optional(Eq("section merged")));
  // Keys of other roots are never read, but a rewrite keeps them.
  EXPECT_EQ(store->GetString("Software\\Other", "Kept"), std::nullopt);
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 3));
  // The lines are expected with plain LF, although the planted file had CR LF: a rewrite of this
  // UTF-8 file does not keep its line ends.
  EXPECT_THAT(ReadFile(path), HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Kept\"=\"yes\"\n"));
  EXPECT_EQ(errors.str(), "");
}

// A line break would split an entry over two lines, and an empty key or key part has no valid
// section name. The refusal comes before anything is written, so not even the file appears.
TEST_F(SettingsStore, RefusesTextsThatTheFormatCannotHold) {
  auto store = Store();
  EXPECT_FALSE(store->SetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", "a\nb"));
  EXPECT_FALSE(store->SetString(kSuite, "na\rme", "x"));
  EXPECT_FALSE(store->SetDword("Software\\\\Zorv", "x", 1));
  EXPECT_FALSE(store->CreateKey(""));
  EXPECT_FALSE(fs::exists(path));
}

struct BadFile {
  const char* why;
  // A string_view with its own length, because one case contains a zero byte that would end a C
  // string early.
  std::string_view text;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.why; }

class UnparseableFile : public SettingsStore, public ::testing::WithParamInterface<BadFile> {};

TEST_P(UnparseableFile, IsReportedOnceReadAsFarAsItParsesAndNeverOverwritten) {
  const std::string text = std::string(
                               "Windows Registry Editor Version 5.00\n"
                               "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n"
                               "\"COM_Index\"=dword:00000005\n") +
                           std::string(GetParam().text);
  fs::create_directories(path.parent_path());
  WriteFile(path, text);
  auto store = Store();
  // What stands before the bad line can still be read, but changes are refused, since rewriting
  // from a partial parse would drop the rest of the file.
  EXPECT_THAT(store->GetDword(kSuite, "COM_Index"), Optional(5u));
  EXPECT_FALSE(store->SetDword(kSuite, "COM_Index", 6));
  EXPECT_FALSE(store->SetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", "/x/"));
  EXPECT_FALSE(store->CreateKey("Software\\Zorv\\Hestara(TM)\\New"));
  // An existing key needs no write.
  EXPECT_TRUE(store->CreateKey(kSuite));
  EXPECT_EQ(ReadFile(path), text) << GetParam().why;

  const std::string report = errors.str();
  EXPECT_THAT(report, HasSubstr(path.string() + ": line 4: "));
  // One line of report after one read and several attempted changes: the same problem is not
  // repeated for each call.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_THAT(store->Unreadable(), Optional(HasSubstr("line 4: ")));

  // Mended, it is written again.
  WriteFile(path, "Windows Registry Editor Version 5.00\n");
  // The same store object succeeds now, so a change looks at the file again and does not rely on
  // the earlier failure.
  EXPECT_TRUE(store->SetDword(kSuite, "COM_Index", 6));
  EXPECT_THAT(Store()->GetDword(kSuite, "COM_Index"), Optional(6u));
}

// Some of these, such as hex values and key deletion, are valid in files for the Registry Editor,
// yet this store refuses them. The dword case has nine digits where 32 bits take at most eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnparseableFile,
    ::testing::Values(BadFile{"binary value", "\"Blob\"=hex:01,02\n"},
                      BadFile{"unclosed text", "\"Name\"=\"open\n"},
                      BadFile{"unknown escape", "@=\"C:\\Zorv\"\n"},
                      BadFile{"garbage line", "this is not a setting\n"},
                      BadFile{"bad dword", "\"X\"=dword:123456789\n"},
                      BadFile{"key deletion", "[-HKEY_CURRENT_USER\\Software\\Zorv]\n"},
                      BadFile{"empty key part", "[HKEY_CURRENT_USER\\Software\\\\Zorv]\n"},
                      BadFile{"zero byte", std::string_view("\"A\"=\"x\0y\"\n", 10)},
                      BadFile{"value names that differ only in case", "\"com_index\"=dword:00000007\n"},
                      BadFile{"key names that differ only in case",
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Zorv\\Hestara(TM)]\n\"X\"=\"y\"\n"}));

TEST_F(SettingsStore, AFileWithoutTheHeaderIsNotASettingsFile) {
  fs::create_directories(path.parent_path());
  WriteFile(path, "just some notes\n");
  auto store = Store();
  // Text without the header is left alone, which protects an unrelated file that the settings path
  // happens to name.
  EXPECT_FALSE(store->SetDword(kSuite, "COM_Index", 1));
  EXPECT_EQ(ReadFile(path), "just some notes\n");
  EXPECT_THAT(errors.str(), HasSubstr("Windows Registry Editor Version 5.00"));
}

// Writes versions "aaaa…", "bbbb…", … of one big setting until killed.
[[noreturn]] void WriteForever(const std::string& path, const std::string& key) {
  auto store = CreateFileSettingsStore(path);
  for (int i = 0;; ++i) {
    // Each version is a single letter repeated 50000 times, so a file mixed from two versions
    // would show a second letter. Its size makes it likelier that the kill lands during a write.
    store->SetDefault(key, std::string(50000, static_cast<char>('a' + i % 26)));
    store->SetDword(kSuite, "Version", static_cast<std::uint32_t>(i));
  }
}

TEST_F(SettingsStore, AWriterKilledMidWriteLeavesOneWholeVersion) {
  const std::string key = "Software\\Zorv\\Hestara(TM)\\Big";
  // The fixed seed repeats the same delays in each run. Where the kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // WriteForever does not return, so the child cannot fall through into the parent's checks or
    // the rest of the test program.
    if (child == 0) WriteForever(path.string(), key);
    // Let it write at least once, then kill it at a random moment.
    for (int i = 0; i < 20000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Up to about 20 ms. From the second round on the file already exists, so this delay is the
    // only wait and the kill may come before the child's first write; the version of an earlier
    // round is then what must be found.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, it can no longer change the file while the checks below read it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto store = Store();
    const auto text = store->GetDefault(key);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), 50000u);
    EXPECT_EQ(text->find_first_not_of(text->front()), std::string::npos) << "a mix of two versions";
    EXPECT_EQ(errors.str(), "") << "round " << round;
    // Still writable after the kill (no lock left behind), and the next
    // write clears what the killed writer left.
    EXPECT_TRUE(store->SetDword(kSuite, "Round", static_cast<std::uint32_t>(round)));
    // Apart from the settings file, only the lock file may stay. Anything else would be a leftover
    // of an interrupted write that the successful change above should have cleared.
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      EXPECT_THAT(entry.path().filename().string(), ::testing::AnyOf("settings.reg", "settings.reg.lock"));
    }
  }
}

// The value writer w writes as its i-th (appended: GCC 12 at -O3 warns
// wrongly about "W" + std::to_string(w) + ...).
std::string WriterValueName(int w, int i) {
  return std::string("W").append(std::to_string(w)).append("_").append(std::to_string(i));
}

// The writers use different value names, so they never overwrite each other's values. A store that
// wrote back its own older picture of the file would drop values of the others, and some of the 3
// * 40 = 120 would be missing at the end.
TEST_F(SettingsStore, ConcurrentWritersOfOtherProcessesLoseNoChange) {
  constexpr int kWriters = 3;
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Made after the fork, so each process has its own store and they share nothing but the
      // files.
      auto store = CreateFileSettingsStore(path.string());
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // The call stands before "&& ok" so that it is still made after an earlier failure; the
        // other way round, short-circuiting would skip the remaining writes.
        ok = store->SetDword(kSuite, WriterValueName(w, i), static_cast<std::uint32_t>(i)) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    // All children must have ended before the file is read, otherwise values still to be written
    // would count as lost.
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = Store();
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_THAT(store->GetDword(kSuite, WriterValueName(w, i)),
                  Optional(static_cast<std::uint32_t>(i)));
    }
  }
}


// UTF-16 LE with its byte-order mark, from UTF-8 text (ASCII and two-byte
// characters are enough here), with CR LF line ends.
std::string Utf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned cp = static_cast<unsigned char>(text[i]);
    // Joins a two-byte UTF-8 sequence: C3 B6 gives (03 << 6) | 36 = F6 in hexadecimal. The
    // increment consumes the second byte, so the text must not end after a lead byte.
    if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
    // The length is given because the second byte of the UTF-16 carriage return is zero and would
    // otherwise end the literal.
    if (cp == '\n') out.append(std::string_view("\r\0", 2));
    // Little-endian, low byte first: F6 becomes the bytes F6 00.
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
  }
  return out;
}

// Whatever the file's encoding, callers get UTF-8 text, and a change writes the file back in the
// encoding it was found in.
TEST_F(SettingsStore, ReadsTheEncodingsTheRegistryEditorExportsAndWritesThemBackAlike) {
  const std::string export_ =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n"
      "@=\"/home/j\xC3\xB6rg/hestara/\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n"
      "\"COM2\"=\"/dev/ttyUSB0\"\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string mark;  // what the rewritten file starts with
  };
  // For plain UTF-8 the expected start is the header's first word, which shows that no byte-order
  // mark is added.
  const Case cases[] = {
      {"UTF-16 LE with byte-order mark", Utf16(export_), "\xFF\xFE"},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + export_, "\xEF\xBB\xBF"},
      {"UTF-8", export_, "Windows"},
  };
  fs::create_directories(path.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    auto store = Store();
    EXPECT_THAT(store->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"),
                Optional(Eq("/home/j\xC3\xB6rg/hestara/")));
    EXPECT_THAT(store->GetString("Software\\Zorv\\Hestara(TM)\\Ports", "COM2"), Optional(Eq("/dev/ttyUSB0")));
    EXPECT_EQ(store->Unreadable(), std::nullopt);
    ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 2));
    const std::string written = ReadFile(path);
    EXPECT_TRUE(written.starts_with(c.mark));
    if (c.mark == "\xFF\xFE") {
      // substr(2) drops the mark that Utf16 puts in front, since it occurs only at the start of a
      // file. The match also shows that UTF-16 files are rewritten with CR LF line ends.
      EXPECT_THAT(written, HasSubstr(Utf16("\"COM2\"=\"/dev/ttyUSB0\"\n").substr(2)));
    }
    // New stores read the rewritten file, so both the added value and the non-ASCII text have
    // survived the round trip.
    EXPECT_THAT(Store()->GetDword(kSuite, "COM_Index"), Optional(2u));
    EXPECT_THAT(Store()->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"),
                Optional(Eq("/home/j\xC3\xB6rg/hestara/")));
  }
  EXPECT_EQ(errors.str(), "");
}

TEST_F(SettingsStore, AnUnreadableEncodingIsRefusedWithTheLineAndTheReason) {
  const std::string good = Utf16("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n");
  struct Case {
    const char* what;
    std::string bytes;
    const char* report;
  };
  // In the surrogate cases the bytes 3D D8 are the unit D83D, followed by an ordinary "A" instead
  // of its second half, and 00 DC is DC00 with no first half before it. Explicit lengths keep the
  // zero bytes in the literals.
  const Case cases[] = {
      {"odd length", good + "\"", "line 4: the file ends in the middle of a UTF-16 character"},
      {"lone high surrogate", good + std::string("\x3D\xD8\x41\x00", 4), "line 4: a UTF-16 high surrogate"},
      {"lone low surrogate", good + std::string("\x00\xDC", 2), "line 4: a UTF-16 low surrogate"},
      {"big-endian", std::string("\xFE\xFF\x00W", 4), "line 1: the file is UTF-16 big-endian"},
      {"UTF-16 without its mark", Utf16("Windows Registry Editor Version 5.00\n").substr(2),
       "line 1: a zero byte (is it a UTF-16 file without its byte-order mark?)"},
  };
  fs::create_directories(path.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    // A stream for each case, so the expected text cannot be matched by the report of an earlier
    // one.
    std::ostringstream report;
    auto store = CreateFileSettingsStore(path.string(), &report);
    EXPECT_FALSE(store->SetDword(kSuite, "COM_Index", 1));
    EXPECT_EQ(ReadFile(path), c.bytes) << "never rewritten";
    EXPECT_THAT(report.str(), HasSubstr(path.string() + ": " + c.report));
    EXPECT_THAT(store->Unreadable(), Optional(HasSubstr(c.report)));
  }
}

// Lookups ignore case, so both sections would answer to the same key. The store keeps to the
// first, reports the second as an error and refuses changes.
TEST_F(SettingsStore, NamesThatDifferOnlyInCaseAreReportedWithBothLines) {
  fs::create_directories(path.parent_path());
  WriteFile(path,
            "Windows Registry Editor Version 5.00\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\HouseCode]\n"
            "@=\"B\"\n"
            "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Housecode]\n"
            "@=\"C\"\n");
  auto store = Store();
  EXPECT_THAT(store->GetDefault("Software\\Zorv\\Hestara(TM)\\HouseCode"), Optional(Eq("B")))
      << "the second spelling is not merged into the first";
  EXPECT_FALSE(store->SetDefault("Software\\Zorv\\Hestara(TM)\\Trackcode", "A"));
  EXPECT_THAT(errors.str(), HasSubstr("line 4: the key [HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Housecode] "
                                      "differs only in case from [HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\"
                                      "HouseCode] of line 2"));
}

TEST_F(SettingsStore, AFileThatIsALinkIsWrittenWhereTheLinkPoints) {
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(path.parent_path());
  const fs::path target = dir / "dotfiles" / "hestara.reg";
  WriteFile(target, "Windows Registry Editor Version 5.00\n");
  // The link is relative, so it counts from the directory that holds it, "sub", and not from the
  // current directory of the process.
  fs::create_symlink("../dotfiles/hestara.reg", path);
  auto store = Store();
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 3));
  // Replacing the file at the link's own path would put a plain file there and leave the target
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(path)) << "the link was replaced by a plain file";
  EXPECT_THAT(ReadFile(target), HasSubstr("\"COM_Index\"=dword:00000003"));
  EXPECT_THAT(Store()->GetDword(kSuite, "COM_Index"), Optional(3u));
  // A dangling link creates the file it names.
  fs::remove(target);
  // The target is gone but the link remains; the same store creates the target anew and leaves the
  // link in place.
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 4));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_THAT(ReadFile(target), HasSubstr("\"COM_Index\"=dword:00000004"));
}

// Runs body in a child process and gives its exit status, or -1 when it has
// not ended after a minute (so a wait without end fails instead of hanging).
int ExitStatusWithin60s(const std::function<int()>& body) {
  // The child gets a copy of the parent's memory: what body changes in captured variables is not
  // seen by the parent, only the exit status and files are.
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or static destructors inherited from the
  // test program.
  if (child == 0) ::_exit(body());
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    // WNOHANG makes waitpid return at once while the child runs, so the loop polls 6000 times at
    // 10 ms, about 60 s. A child ended by a signal gives -2, distinct from the -1 of a timeout.
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST_F(SettingsStore, ALockHeldByAnotherProgramIsWaitedForABoundedTimeAndReported) {
  fs::create_directories(path.parent_path());
  const std::string lockPath = path.string() + ".lock";
  const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file and not to the process. The store opens the lock file
  // itself, so it is shut out even though the child inherits this descriptor.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file: another program's lock

  // Made while the lock is held but first used after its release, to show that such a store can
  // still write.
  auto store = CreateFileSettingsStore(path.string(), &errors, std::chrono::milliseconds(200));
  // In a child, with its own copy of the store, so that a wait without end
  // is seen as such; its report comes back through a file.
  const fs::path report = dir / "report.txt";
  const int status = ExitStatusWithin60s([&] {
    std::ostringstream childErrors;
    auto childStore = CreateFileSettingsStore(path.string(), &childErrors, std::chrono::milliseconds(200));
    const bool first = childStore->SetDword(kSuite, "COM_Index", 1);
    const bool second = childStore->SetDefault("Software\\Zorv\\Hestara(TM)\\Trackcode", "A");
    WriteFile(report, childErrors.str());
    // Success means that both changes were refused; a single one that got through gives 1.
    return !first && !second ? 0 : 1;
  });
  ASSERT_EQ(status, 0) << "-1: the change waited for the lock without end";
  const std::string text = ReadFile(report);
  // The first report names the time waited and the second says "still" instead. Each names the
  // value that was not written, so no refused change goes unmentioned.
  EXPECT_THAT(text, HasSubstr("settings: " + path.string() + ": another program holds the lock " + lockPath +
                              " (waited 200 ms); the value \"COM_Index\" of Software\\Zorv\\Hestara(TM) is not "
                              "written\n"));
  EXPECT_THAT(text, HasSubstr("holds the lock " + lockPath + " still; the default value of "
                              "Software\\Zorv\\Hestara(TM)\\Trackcode is not written\n"));
  // The refused changes left no settings file behind; only the lock file exists so far.
  EXPECT_FALSE(fs::exists(path));

  ::close(held);  // released: changes are made again
  EXPECT_TRUE(store->SetDword(kSuite, "COM_Index", 1));
  EXPECT_THAT(Store()->GetDword(kSuite, "COM_Index"), Optional(1u));
}

TEST(DefaultSettingsPath, FollowsHestaraSettingsThenXdgConfigHomeThenHome) {
  const char* saved[3] = {std::getenv("HESTARA_SETTINGS"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
  // Copies are needed because setenv may invalidate the pointers that getenv returned. From here
  // on, saved serves only to tell which variables were set.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  ::setenv("HESTARA_SETTINGS", "/x/s.reg", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/me", 1);
  // HESTARA_SETTINGS is taken as the complete file path, while the two directory variables get a
  // fixed tail appended. Removing one variable at a time uncovers the next in rank.
  EXPECT_EQ(DefaultSettingsPath(), "/x/s.reg");
  ::unsetenv("HESTARA_SETTINGS");
  EXPECT_EQ(DefaultSettingsPath(), "/cfg/hestara/settings.reg");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultSettingsPath(), "/home/me/.config/hestara/settings.reg");
  const char* names[3] = {"HESTARA_SETTINGS", "XDG_CONFIG_HOME", "HOME"};
  // The checks above are EXPECTs, which do not leave the function, so this also runs after a
  // failed one.
  for (int i = 0; i < 3; ++i) {
    // A variable that was not set is removed again and not set to empty text, as the two are
    // different states for code that runs later in this process.
    if (saved[i]) ::setenv(names[i], keep[i].c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace hestara::platform::posix
