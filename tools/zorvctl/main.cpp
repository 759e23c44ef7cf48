// zorvctl: the client tool of the bridge. Subcommands register themselves.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hestara/version.h"
#include "platform/command_line_facts.h"
#include "tools/zorvctl/subcommand.h"

namespace zorvctl {
// The table of subcommands sits in a function-local static, so it is built on first use: the
// Registration objects of the other files fill it before main runs, in an order the language
// leaves open between files. main then runs each setup in name order to declare its options,
// checks the first word against the table, parses, and calls the runner of the parsed subcommand.
// The runners are made before parsing but called after it, so they read option values through
// references or shared objects.
std::map<std::string, Setup>& Registry() {
  static std::map<std::string, Setup> registry;
  return registry;
}

// emplace keeps the first entry when a name is registered twice; the later setup is dropped
// silently.
Registration::Registration(const char* name, Setup setup) { Registry().emplace(name, std::move(setup)); }

}  // namespace zorvctl

namespace {

// Every subcommand's exit statuses (docs/zorvctl.md).
constexpr const char* kExitStatuses =
    "Exit status: 0 done (for copy-data: the reply printed); 1 no usable runtime directory, zorvctl's own\n"
    "window could not be created, or what was asked failed (the reason on standard error); 2 a command\n"
    "line that cannot be read; 3 no bridge window; 4 not delivered (no answer within the time-out,\n"
    "refused, or the connection broke; also a bridge that does not answer).";

// "zorvctl" or "zorvctl SUBCOMMAND ...": the command whose line was refused.
std::string ChosenCommand(const CLI::App& app) {
  std::string name = app.get_name();
  const CLI::App* at = &app;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : at->get_subcommands()) {
      if (sub->parsed()) {
        name += " " + sub->get_name();
        at = sub;
        deeper = true;
        break;
      }
    }
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zorvctl - talk to the Hestara communications bridge and inspect its files", "zorvctl"};
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", hestara::VersionText("zorvctl"), "the program's version");
  app.require_subcommand(1);
  app.fallthrough();  // --runtime-dir may follow the subcommand
  zorvctl::Common common;
  app.add_option("--runtime-dir", common.runtimeDir,
                 "directory of the window endpoints (default: " +
                     std::string(hestara::platform::ProgramCommandLineFacts().runtimeDefault) + ")");
  std::vector<std::pair<CLI::App*, zorvctl::Runner>> runners;
  for (auto& [name, setup] : zorvctl::Registry()) {
    const auto before = app.get_subcommands({}).size();
    auto runner = setup(app, common);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runners.emplace_back(subs.back(), std::move(runner));
  }
  app.footer(std::string("SUBCOMMAND --help lists a subcommand's options.\n") + kExitStatuses);
  const std::function<void(CLI::App&)> footers = [&](CLI::App& parent) {
    for (CLI::App* sub : parent.get_subcommands({})) {
      if (sub->get_footer().empty()) sub->footer(kExitStatuses);
      footers(*sub);
    }
  };
  footers(app);
  // The first word that is no option names the subcommand; CLI11 alone would
  // only say that a subcommand is required.
  std::string unknownOption;  // before the subcommand
  bool subcommandGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--runtime-dir") {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] == '-') {
      const bool known = word == "-h" || word == "--help" || word == "--version" || word.rfind("--runtime-dir=", 0) == 0;
      if (!known && unknownOption.empty()) unknownOption = word;
      continue;
    }
    if (word.empty()) continue;
    subcommandGiven = true;
    if (zorvctl::Registry().count(word) == 0) {
      std::string known;
      for (const auto& [name, setup] : zorvctl::Registry()) known += (known.empty() ? "" : ", ") + name;
      std::fputs(hestara::UsageErrorLine("zorvctl", "unknown subcommand \"" + word + "\" (the subcommands: " + known + ")")
                     .c_str(),
                 stderr);
      return 2;
    }
    break;
  }
  if (!subcommandGiven && !unknownOption.empty()) {
    std::fputs(hestara::UsageErrorLine("zorvctl", "unknown option " + unknownOption).c_str(), stderr);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fputs(hestara::UsageErrorLine(ChosenCommand(app), e.what()).c_str(), stderr);
    return 2;
  }
  for (auto& [sub, runner] : runners) {
    if (sub->parsed()) return runner ? runner() : 0;
  }
  return 2;
}
