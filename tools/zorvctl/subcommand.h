#pragma once
// Each zorvctl subcommand lives in its own file and registers itself:
//
//   static const zorvctl::Registration reg("translate", [](CLI::App& app, zorvctl::Common& common) {
//     auto* sub = app.add_subcommand("translate", "...");
//     ...; sub->callback(...) / return a runner
//   });
//
// The setup function adds its CLI11 subcommand and returns the function that
// runs it (called when that subcommand was chosen) and gives the exit status.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace zorvctl {

// Options every subcommand takes.
struct Common {
  std::string runtimeDir;  // --runtime-dir; empty: HESTARA_RUNTIME_DIR or the default
};

using Runner = std::function<int()>;
using Setup = std::function<Runner(CLI::App& app, Common& common)>;

struct Registration {
  Registration(const char* name, Setup setup);
};

}  // namespace zorvctl
