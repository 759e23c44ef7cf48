/*
 * Checks how the bridge's command line is read, first by the search for a registration switch in
 * the whole line, then by the option parser on separate words. The parser takes options up to the
 * first plain word or "--" and joins the rest into the command text. Bad input comes back in the
 * error field of the result, so most cases look at that field beside the parsed values. A second
 * argument of false stands for a platform where the simulated interface cannot run, and the same
 * parser then refuses the simulator's options.
 */
#include "gantrel/program/command_line.h"

#include <gtest/gtest.h>

#include "bridge_common/ui_page.h"

namespace gantrel {
namespace {

// The switch must be the end of the line, whatever its case: "-regserver" matches, while
// "-RegServer now" gives kNone because another word follows. A word without a dash or slash does
// not count either.
TEST(RegistrationSwitch, OnlyTheLastWordAfterADashOrSlashCounts) {
  struct Case {
    const char* line;
    RegistrationSwitch expected;
  };
  const Case cases[] = {
      {"/usr/bin/gantrel /RegServer", RegistrationSwitch::kRegServer},
      {"/usr/bin/gantrel -regserver", RegistrationSwitch::kRegServer},
      {"/usr/bin/gantrel -UNREGSERVER", RegistrationSwitch::kUnregServer},
      {"/opt/my-tools/gantrel -RegServer", RegistrationSwitch::kRegServer},  // an earlier "-" does not match
      {"gantrel -RegServer now", RegistrationSwitch::kNone},
      {"gantrel RegServer", RegistrationSwitch::kNone},
      {"gantrel --RegServer", RegistrationSwitch::kRegServer},  // the second "-" is followed by the word
      {"gantrel -Reg Server", RegistrationSwitch::kNone},
      {"gantrel", RegistrationSwitch::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FindRegistrationSwitch(c.line), c.expected) << c.line;
}

TEST(BridgeOptions, OptionsThenCommandText) {
  // A value may be the next word or follow an equals sign; both forms appear here. "A1" is the
  // first plain word, so it and "On" are joined with one space into "A1 On".
  auto o = ParseBridgeOptions({"gantrel", "--simulate", "--runtime-dir", "/run/x", "--settings=/tmp/s.reg",
                               "--simulate-control", "/tmp/c", "A1", "On"});
  EXPECT_EQ(o.simulateControl, "/tmp/c");
  EXPECT_TRUE(o.error.empty());
  EXPECT_TRUE(o.bSimulate);
  EXPECT_EQ(o.runtimeDir, "/run/x");
  EXPECT_EQ(o.settingsFile, "/tmp/s.reg");
  EXPECT_EQ(o.commandText, "A1 On");

  o = ParseBridgeOptions({"gantrel", "A1", "--simulate"});  // after the text everything is text
  EXPECT_FALSE(o.bSimulate);
  EXPECT_EQ(o.commandText, "A1 --simulate");

  // The "--" ends the options and is itself dropped, which is how a command text can begin with a
  // dash.
  o = ParseBridgeOptions({"gantrel", "--", "-x"});
  EXPECT_EQ(o.commandText, "-x");

  // An unknown option and an option whose value is missing both set the error.
  EXPECT_FALSE(ParseBridgeOptions({"gantrel", "--bogus"}).error.empty());
  EXPECT_FALSE(ParseBridgeOptions({"gantrel", "--settings"}).error.empty());
}

// The simulator's options without --simulate would be ignored while the
// bridge opens the real port: they are refused, naming the option.
TEST(BridgeOptions, SimulatorOptionsNeedSimulate) {
  // The second member is the option as the message must name it, without its value:
  // "--simulate-control=/tmp/c" is reported as "--simulate-control".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"gantrel", "--simulate-trace", "/tmp/t"}, "--simulate-trace"},
      {{"gantrel", "--simulate-control=/tmp/c"}, "--simulate-control"},
      {{"gantrel", "--keep-simulate-dir"}, "--keep-simulate-dir"},
  };
  for (const auto& [args, option] : cases) {
    SCOPED_TRACE(option);
    const auto o = ParseBridgeOptions(args);
    EXPECT_NE(o.error.find(option + " belongs to --simulate"), std::string::npos) << o.error;
    auto with = args;
    // The first word is the program's name, so the option goes in behind it. The same line must
    // then be accepted, which shows that the missing --simulate was the only reason for the
    // refusal.
    with.insert(with.begin() + 1, "--simulate");
    EXPECT_TRUE(ParseBridgeOptions(with).error.empty());
  }
  EXPECT_TRUE(ParseBridgeOptions({"gantrel", "--simulate", "--keep-simulate-dir"}).bKeepSimulateDir);
}

// Where the simulated interface cannot run (Windows), --simulate and its
// options are refused at the reading of the line, before anything is made;
// everything else reads as elsewhere.
TEST(BridgeOptions, SimulateIsRefusedWhereItCannotRun) {
  const std::vector<std::vector<std::string>> refused = {
      {"gantrel", "--simulate"},
      {"gantrel", "--simulate", "--keep-simulate-dir"},
      {"gantrel", "--simulate-trace", "/tmp/t"},
      {"gantrel", "--keep-simulate-dir"},
  };
  for (const auto& args : refused) {
    const auto o = ParseBridgeOptions(args, false);
    EXPECT_NE(o.error.find("--simulate"), std::string::npos) << args.back() << ": " << o.error;
    // The message must stay on one line.
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;
  }
  const auto o = ParseBridgeOptions({"gantrel", "--show-tray", "A1", "On"}, false);
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.commandText, "A1 On");
  // Behind "--" the word is command text, so the refusal does not apply to it.
  EXPECT_EQ(ParseBridgeOptions({"gantrel", "--", "--simulate"}, false).commandText, "--simulate");
}

TEST(BridgeOptions, HelpAndVersion) {
  EXPECT_TRUE(ParseBridgeOptions({"gantrel", "-h"}).bHelp);
  EXPECT_TRUE(ParseBridgeOptions({"gantrel", "--help"}).bHelp);
  EXPECT_TRUE(ParseBridgeOptions({"gantrel", "--version"}).bVersion);
  EXPECT_FALSE(ParseBridgeOptions({"gantrel", "A1", "--version"}).bVersion);  // text after the text
  const std::string usage = BridgeUsage();
  // Only fragments are searched for, so the wording around them can change, but the option names
  // and the meaning of the exit statuses must stay in the text.
  for (const char* part : {"usage: gantrel ", "-h, --help", "--version", "Exit status", "1 the start failed",
                           "2 a command line that cannot be read", "3 the run ended"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

TEST(BridgeOptions, UiPortTakesAPortAndRefusesOtherTextsWithTheSharedLine) {
  // 65535 is the highest port number. The refused texts are the neighbours of the range, 0 and
  // 65536, a number with a sign, and an empty value; each leaves uiPort at 0.
  const auto taken = ParseBridgeOptions({"gantrel", "--ui-port", "65535"});
  EXPECT_TRUE(taken.error.empty());
  EXPECT_TRUE(taken.bUi);
  EXPECT_EQ(taken.uiPort, 65535);
  for (const char* text : {"0", "65536", "+5", ""}) {
    const auto refused = ParseBridgeOptions({"gantrel", "--ui-port", text});
    EXPECT_EQ(refused.error, bridge_common::kUiPortRefused) << text;
    EXPECT_EQ(refused.uiPort, 0) << text;
  }
}

}  // namespace
}  // namespace gantrel
