// zorvctl: the client tool of the bridge. Subcommands register themselves.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

int main(int argc, char** argv) {
  CLI::App app{"zorvctl - talk to the Hestara communications bridge and inspect its files"};
  app.require_subcommand(1);
  app.fallthrough();  // --runtime-dir may follow the subcommand
  zorvctl::Common common;
  app.add_option("--runtime-dir", common.runtimeDir,
                 "directory of the window endpoints (default: $HESTARA_RUNTIME_DIR, "
                 "else $XDG_RUNTIME_DIR/hestara, else /tmp/hestara-<uid>)");
  std::vector<std::pair<CLI::App*, zorvctl::Runner>> runners;
  for (auto& [name, setup] : zorvctl::Registry()) {
    // Comparing the counts tells whether this setup added a subcommand; if it did, the newest is
    // at the back of the list and is paired with its runner.
    const auto before = app.get_subcommands({}).size();
    auto runner = setup(app, common);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runners.emplace_back(subs.back(), std::move(runner));
  }
  // The first word that is no option names the subcommand; CLI11 alone would
  // only say that a subcommand is required.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--runtime-dir") {
      // Steps over the option's value, so in "--runtime-dir /x status" the word checked is
      // "status" and not "/x".
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    if (zorvctl::Registry().count(word) == 0) {
      std::string known;
      for (const auto& [name, setup] : zorvctl::Registry()) known += (known.empty() ? "" : ", ") + name;
      std::fprintf(stderr, "zorvctl: unknown subcommand \"%s\" (the subcommands: %s; zorvctl --help tells more)\n",
                   word.c_str(), known.c_str());
      return 2;
    }
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  for (auto& [sub, runner] : runners) {
    if (sub->parsed()) return runner ? runner() : 0;
  }
  return 2;
}
