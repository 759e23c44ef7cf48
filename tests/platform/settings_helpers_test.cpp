/*
 * Exercises the helpers that read and write named settings, build a path for a local file and look
 * up a window, all against in-memory fakes and one mock. Settings live as subkeys of one suite
 * key, each holding its text in the subkey's default value, so a test usually seeds the store,
 * calls a helper, then inspects both the result and what the store now holds. Reading can also
 * write, because a missing or empty setting gets its default stored. The integer and file path
 * helpers build on that same text lookup, so its limits and failure results show through in them.
 */
#include "platform/settings_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_settings.h"

namespace hestara::platform {
namespace {

using ::testing::Eq;
using ::testing::Optional;

constexpr const char* kSuite = "Software\\Zorv\\Hestara(TM)";

// Key("Lat") gives the suite path, a backslash and Lat: the full subkey a helper should reach when
// it is passed just "Lat".
std::string Key(const std::string& name) { return std::string(kSuite) + "\\" + name; }

// googletest builds a new fixture object for each test, so settings, files and the switches for
// availability and writing do not carry over from one test to the next.
class SettingsHelpers : public ::testing::Test {
 protected:
  fakes::FakeSettings store;
  fakes::FakeFiles files;
  GantrelStringTable strings;
};

TEST_F(SettingsHelpers, GetReadsTheSubkeysDefaultValueWithoutRegardToCase) {
  store.SetDefault(Key("HOUSECODE"), "C");
  EXPECT_EQ(Get(store, strings, "Housecode", "A"), "C");
  EXPECT_EQ(Get(store, strings, "HouseCode", "A"), "C");
}

// Empty text counts as missing here: "" is replaced by the default in the result as well as in the
// store.
TEST_F(SettingsHelpers, GetOfAMissingOrEmptySettingWritesTheDefaultBack) {
  EXPECT_EQ(Get(store, strings, "Trackcode", "A"), "A");
  EXPECT_THAT(store.GetDefault(Key("Trackcode")), Optional(Eq("A")));

  store.SetDefault(Key("Status"), "");
  EXPECT_EQ(Get(store, strings, "Status", "0"), "0");
  EXPECT_THAT(store.GetDefault(Key("Status")), Optional(Eq("0")));
}

TEST_F(SettingsHelpers, GetIntoABufferCutsAtItsSizeAndAlwaysTerminates) {
  store.SetDefault(Key("Lat"), "51.5123");
  // Five bytes leave room for four characters and the terminator, so "51.5123" comes back as
  // "51.5".
  char buffer[5];
  // Filled with a non-zero character, so a terminator in the result must have been put there by
  // Get.
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  Get(store, strings, "Lat", "0", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "51.5");
  // The long text stays as it was: a short buffer is no reason to rewrite it.
  EXPECT_THAT(store.GetDefault(Key("Lat")), Optional(Eq("51.5123")));
}

TEST_F(SettingsHelpers, AnUnavailableStoreGivesAnEmptyTextNotTheDefault) {
  store.available = false;
  // The old content shows that Get clears the buffer on failure instead of leaving it untouched.
  char buffer[16] = "stale";
  Get(store, strings, "HouseCode", "A", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Write(store, strings, "HouseCode", "B"), 0);

  // With no store the text is empty, so no field is parsed and the array keeps its values. GetInt
  // returns 1 even so: its result does not tell a caller that nothing was read.
  std::array<std::int32_t, 2> values{-5, -5};
  EXPECT_EQ(GetInt(store, strings, "PowerDetect", "3,4", values.data(), 2), 1);
  EXPECT_EQ(values, (std::array<std::int32_t, 2>{-5, -5}));
}

TEST_F(SettingsHelpers, AStoreThatRefusesWritesStillYieldsTheDefaultOfAnExistingKey) {
  // The key exists without a default value, so Get finds no text and tries to store "1". That
  // write is refused, yet the default is still returned.
  store.CreateKey(Key("WakeUp"));
  store.writable = false;
  EXPECT_EQ(Get(store, strings, "WakeUp", "1"), "1");
  // A key that does not exist and cannot be created: empty.
  EXPECT_EQ(Get(store, strings, "Interface", "RV22T"), "");
}

TEST_F(SettingsHelpers, WriteSetsTheText) {
  EXPECT_EQ(Write(store, strings, "ReflectionMode", "1"), 1);
  EXPECT_THAT(store.GetDefault(Key("reflectionmode")), Optional(Eq("1")));
}

// One input text, the field count passed to GetInt and the whole array afterwards. An element
// still at 99 was not written, which tells "nothing stored" apart from a stored 0.
struct GetIntCase {
  const char* text;
  int count;
  std::array<std::int32_t, 4> expected;  // array starts as 99, 99, 99, 99
};

// googletest finds this by argument-dependent lookup and uses it to name the failing case readably
// instead of dumping the struct's bytes.
void PrintTo(const GetIntCase& c, std::ostream* os) { *os << '"' << c.text << "\" count " << c.count; }

class GetIntFields : public SettingsHelpers, public ::testing::WithParamInterface<GetIntCase> {};

TEST_P(GetIntFields, FollowTheFieldRules) {
  const auto& c = GetParam();
  store.SetDefault(Key("Com32Position"), c.text);
  std::array<std::int32_t, 4> values{99, 99, 99, 99};
  // The default "0" plays no part, since the stored text is not empty. The result is 1 even for a
  // count of 0, where nothing is stored.
  EXPECT_EQ(GetInt(store, strings, "Com32Position", "0", values.data(), c.count), 1);
  EXPECT_EQ(values, c.expected) << "text \"" << c.text << "\" count " << c.count;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetIntFields,
    ::testing::Values(
        // An empty field uses one of the count, stores nothing and does not advance.
        GetIntCase{"1,,3", 3, {1, 3, 99, 99}},
        GetIntCase{"7", 2, {7, 99, 99, 99}},
        GetIntCase{"5,5,800,600", 4, {5, 5, 800, 600}},
        GetIntCase{"5,5,800,600", 2, {5, 5, 99, 99}},
        // Blanks and sign before the digits; a field not starting with a number gives 0.
        GetIntCase{" -12, +3x,abc", 3, {-12, 3, 0, 99}},
        GetIntCase{",,,9", 4, {9, 99, 99, 99}},
        GetIntCase{"1,2", 0, {99, 99, 99, 99}},
        // Values beyond 32 bits are held at the limits.
        GetIntCase{"99999999999,-99999999999", 2, {2147483647, -2147483647 - 1, 99, 99}}));

TEST_F(SettingsHelpers, GetIntReadsAtMostFiftyCharacters) {
  // 49 commas, then "12": the 51-byte buffer holds the commas and "1" only.
  std::string text(49, ',');
  // Byte 51 is needed for the terminator, so 50 characters remain: 49 commas and the "1". Without
  // the cut the value would be 12.
  text += "12";
  store.SetDefault(Key("PowerDetect"), text);
  std::array<std::int32_t, 1> value{99};
  // The count of 100 is far above the 50 fields present, so the buffer is what limits the result.
  // One element is enough for the array because the 49 empty fields store nothing.
  GetInt(store, strings, "PowerDetect", "0", value.data(), 100);
  EXPECT_EQ(value[0], 1);
}

TEST_F(SettingsHelpers, GetIntUsesTheDefaultOfAMissingSetting) {
  std::array<std::int32_t, 2> values{99, 99};
  // The default is parsed by the same field rules as stored text, giving two zeros, and is also
  // written back unparsed.
  GetInt(store, strings, "PowerDetect", "0,0", values.data(), 2);
  EXPECT_EQ(values, (std::array<std::int32_t, 2>{0, 0}));
  EXPECT_THAT(store.GetDefault(Key("PowerDetect")), Optional(Eq("0,0")));
}

// The default for the directory is empty text, so the path is the bare file name.
TEST_F(SettingsHelpers, AMissingWorkingDirectoryIsCreatedEmptyAndTheFileOpensInTheCurrentDirectory) {
  files.Put("Device.sts", "data");
  auto file = OpenLocalFile(store, strings, files, "Device.sts", FileMode::kRead);
  ASSERT_NE(file, nullptr);
  EXPECT_THAT(store.GetDefault(Key("WorkingDirectory")), Optional(Eq("")));
  ASSERT_EQ(files.opens().size(), 1u);
  EXPECT_EQ(files.opens()[0].path, "Device.sts");
  EXPECT_EQ(files.opens()[0].mode, FileMode::kRead);
}

TEST_F(SettingsHelpers, TheWorkingDirectoryTextIsUsedExactlyAsStored) {
  store.SetDefault(Key("WorkingDirectory"), "/home/me/hestara/");
  EXPECT_THAT(LocalFilePath(store, strings, "zorv.log"), Optional(Eq("/home/me/hestara/zorv.log")));
  // Without a final separator the name is appended directly: a file of the parent directory.
  store.SetDefault(Key("WorkingDirectory"), "/home/me/hestara");
  EXPECT_THAT(LocalFilePath(store, strings, "zorv.log"), Optional(Eq("/home/me/hestarazorv.log")));
  auto file = OpenLocalFile(store, strings, files, "comms.log", FileMode::kCreate);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(files.Content("/home/me/hestaracomms.log").has_value());
}

// The limit covers directory and name together: 245 + 10 = 255 passes, while 246 + 10 = 256 is
// refused.
TEST_F(SettingsHelpers, APathLongerThan255CharactersIsRefusedNotCut) {
  const std::string fileName = "Device.sts";  // 10 characters
  store.SetDefault(Key("WorkingDirectory"), std::string(245, 'd'));
  EXPECT_THAT(LocalFilePath(store, strings, fileName), Optional(Eq(std::string(245, 'd') + fileName)));
  store.SetDefault(Key("WorkingDirectory"), std::string(246, 'd'));
  EXPECT_EQ(LocalFilePath(store, strings, fileName), std::nullopt);
  EXPECT_EQ(OpenLocalFile(store, strings, files, fileName, FileMode::kCreate), nullptr);
  // The refusal comes before any attempt to open, so no file is created under a shortened name.
  EXPECT_TRUE(files.opens().empty());
}

TEST_F(SettingsHelpers, OpenLocalFileReportsAFileThatCannotBeOpened) {
  EXPECT_EQ(OpenLocalFile(store, strings, files, "missing.mac", FileMode::kRead), nullptr);
}

// Only LookUpWindow is given expectations in these tests. The override on each method makes a
// changed signature in the interface a compile error here.
class MockWindows : public IWindowSystem {
 public:
  MOCK_METHOD(WindowHandle, OpenWindow, (std::string_view, std::string_view, IWindowHandler&), (override));
  MOCK_METHOD(void, DestroyWindow, (WindowHandle), (override));
  MOCK_METHOD(WindowHandle, LookUpWindow, (std::optional<std::string_view>, std::optional<std::string_view>),
              (override));
  MOCK_METHOD(SendResult, SendCopyData,
              (WindowHandle, WindowHandle, std::uint32_t, std::span<const std::uint8_t>, std::uint32_t*),
              (override));
  MOCK_METHOD(bool, PostCommand, (WindowHandle, std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(SendResult, SendCommand, (WindowHandle, std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(bool, PostClose, (WindowHandle), (override));
  MOCK_METHOD(bool, PostTimeChange, (WindowHandle), (override));
  MOCK_METHOD(bool, PostPrivateMessage, (WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(bool, SetTimer, (WindowHandle, std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(void, KillTimer, (WindowHandle, std::uint32_t), (override));
  MOCK_METHOD(void, Post, (std::function<void()>), (override));
  MOCK_METHOD(int, Run, (), (override));
  MOCK_METHOD(void, Quit, (int), (override));
  MOCK_METHOD(std::size_t, UnansweredWindows, (), (override));
  MOCK_METHOD(SendResult, SendClose, (WindowHandle), (override));
  MOCK_METHOD(std::uint32_t, RegisterMessage, (std::string_view), (override));
  MOCK_METHOD(std::string, RegisteredMessageName, (std::uint32_t), (override));
  MOCK_METHOD(SendResult, PostWindowMessage, (WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t), (override));
  MOCK_METHOD(SendResult, PostWindowText, (WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::string_view),
              (override));
  MOCK_METHOD(SendResult, RequestScreenText, (WindowHandle, std::vector<std::string>*), (override));
  MOCK_METHOD(void, SendCopyDataToEach,
              (std::span<const WindowHandle>, WindowHandle, std::uint32_t, std::span<const std::uint8_t>,
               std::vector<SendResult>*, std::vector<std::uint32_t>*),
              (override));
};

TEST(GetWindowHandle, LooksUpClassAndTitleByStringIdWithFFFFOrAMissingStringMeaningAny) {
  const GantrelStringTable strings;
  MockWindows windows;
  using Opt = std::optional<std::string_view>;
  // Each expectation matches one pair of arguments and allows one call, so swapping class and
  // title, or passing an empty string where nullopt is due, fails the test.
  EXPECT_CALL(windows, LookUpWindow(Opt("ZorvClass"), Opt("Hestara(TM) Communications II"))).WillOnce(
      ::testing::Return(7));
  EXPECT_CALL(windows, LookUpWindow(Opt("ZorvGUIClass"), Opt(std::nullopt))).WillOnce(::testing::Return(8));
  EXPECT_CALL(windows, LookUpWindow(Opt(std::nullopt), Opt("Communications Gateway"))).WillOnce(
      ::testing::Return(0));
  EXPECT_EQ(GetWindowHandle(windows, strings, string_ids::kMainWindowClass, string_ids::kMainWindowTitle), 7u);
  EXPECT_EQ(GetWindowHandle(windows, strings, string_ids::kGuiClass, kAnyStringId), 8u);
  // 1 has no string: any class.
  const CommonStringId none{1};
  // Guards the premise of the next call: if id 1 were given a string, the lookup would no longer
  // be for any class.
  ASSERT_FALSE(strings.Has(none));
  // The 0 from the lookup is handed back unchanged.
  EXPECT_EQ(GetWindowHandle(windows, strings, none, string_ids::kGatewayTitle), 0u);
}

}  // namespace
}  // namespace hestara::platform
