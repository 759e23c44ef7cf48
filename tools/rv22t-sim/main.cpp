// rv22t-sim: a simulated RV22T interface on a pseudo-terminal (or a serial
// device), with a simulated power line behind it. See docs/simulator.md.
#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "hestara/version.h"
#include "platform/control_socket.h"
#include "simulator/runner.h"

namespace {

// Set by the handler, which may run on any thread: an atomic (lock-free, so
// safe in a handler), not a volatile, so the main thread sees it race-free.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Only stores the number, as little else is allowed in a signal handler; the wait loop in main
// polls it and does the shutdown.
extern "C" void OnSignal(int sig) { gSignal.store(sig); }

// Returns the exit status of ctl: 2 when no reply came, 0 for a reply that begins with "ok", 1 for
// any other reply.
int RunClient(const std::string& controlPath, const std::vector<std::string>& words) {
  std::string line;
  // Joined with single blanks, so the shell's quoting is lost: the words {"a", "b c"} go out as "a
  // b c".
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  std::string error;
  auto reply = hestara::platform::ControlCall(controlPath, line, 10000, &error);
  if (!reply) {
    std::fprintf(stderr, "rv22t-sim ctl: %s\n", error.c_str());
    return 2;
  }
  std::printf("%s\n", reply->c_str());
  return reply->rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"rv22t-sim - a simulated RV22T power-line interface on a pseudo-terminal", "rv22t-sim"};
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", hestara::VersionText("rv22t-sim"), "the program's version");
  app.footer(
      "SIGTERM or SIGINT end it (the line closed, the link and the socket removed).\n"
      "Exit status: 0 after an end asked for; 1 the line, the socket or the trace file cannot be set up,\n"
      "or the device failed while it ran; 2 a command line that cannot be read, or a --command that\n"
      "failed. rv22t-sim ctl: 0 an \"ok\" reply, 1 an \"error\" reply, 2 a command line that cannot be\n"
      "read, or no simulator answering on the socket.");
  std::string link, device, tracePath, controlPath, timing = "fast", model = "RV22T";
  bool reflect = false;
  // -1 stands for "not given"; the range check below admits 0..60000, so an explicit 0 stays
  // distinct from it.
  int powerlineMs = -1;
  std::vector<std::string> startCommands;
  auto* linkOpt = app.add_option("--link", link, "make PATH a symbolic link to the pseudo-terminal the bridge opens")
                      ->type_name("PATH");
  auto* deviceOpt =
      app.add_option("--device", device, "attach to an existing serial device instead")->type_name("PATH");
  // Giving both is a parse error, which leaves only the case of neither to be tested after
  // parsing.
  linkOpt->excludes(deviceOpt);
  app.add_option("--trace", tracePath, "write the line trace to FILE ('-': standard output)")->type_name("FILE|-");
  app.add_option("--control", controlPath, "serve control commands on this Unix-domain socket")->type_name("PATH");
  app.add_option("--timing", timing, "fast (no pacing) or real (4800 baud in both directions)")
      ->check(CLI::IsMember({"fast", "real"}));
  app.add_option("--powerline-ms", powerlineMs, "time of one power-line transmission (default: 0 fast, 400 real)")
      ->check(CLI::Range(0, 60000))
      ->type_name("N");
  // An empty string from the check means the value is accepted. The check runs on given values,
  // not on the default, so the default must itself be a name ParseModel knows.
  app.add_option("--model", model, "the interface model: RV22T (default), RV20T or RP20T")
      ->check([](const std::string& m) { return rv22t::ParseModel(m) ? std::string() : "RV22T, RV20T or RP20T"; })
      ->type_name("RV22T|RV20T|RP20T");
  app.add_flag("--reflect", reflect, "the line echoes every byte the bridge sends");
  app.add_option("--command", startCommands, "a control command run at start (repeatable)")->type_name("TEXT");

  auto* ctl = app.add_subcommand("ctl", "send one control command to a running simulator");
  std::string ctlControl;
  std::vector<std::string> ctlWords;
  ctl->add_option("--control", ctlControl, "the simulator's control socket")->required()->type_name("PATH");
  ctl->add_option("command", ctlWords, "the command and its arguments (see docs/simulator.md)")->required()->type_name("COMMAND");
  // After the first command word everything counts as part of the command, even a word that starts
  // with a dash; --control therefore has to come before it.
  ctl->positionals_at_end();
  ctl->allow_extras(false);
  ctl->footer("Exit status: 0 an \"ok\" reply, 1 an \"error\" reply, 2 a command line that cannot be read, or no\n"
              "simulator answering on the socket.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and version as exceptions too, with exit code 0; app.exit prints their
    // text.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fputs(hestara::UsageErrorLine(ctl->parsed() ? "rv22t-sim ctl" : "rv22t-sim", e.what()).c_str(), stderr);
    return 2;
  }
  // Handled before the test for --link and --device, since the client needs neither.
  if (ctl->parsed()) return RunClient(ctlControl, ctlWords);
  if (link.empty() && device.empty()) {
    std::fputs(hestara::UsageErrorLine("rv22t-sim", "give --link PATH or --device PATH").c_str(), stderr);
    return 2;
  }

  std::FILE* trace = nullptr;
  if (tracePath == "-") {
    trace = stdout;
  } else if (!tracePath.empty()) {
    // "w" empties a trace file left by an earlier run.
    trace = std::fopen(tracePath.c_str(), "w");
    if (!trace) {
      std::perror(("rv22t-sim: " + tracePath).c_str());
      return 1;
    }
  }

  rv22t::RunnerOptions options;
  options.timing = timing == "real" ? rv22t::Timing::kReal : rv22t::Timing::kFast;
  // Without the option the field is left alone, so the default that goes with the timing can
  // apply.
  if (powerlineMs >= 0) options.powerlineMs = powerlineMs;
  options.controlPath = controlPath;
  // The option's check has already refused names ParseModel does not know, so the result holds a
  // value here.
  options.model = *rv22t::ParseModel(model);
  options.reflect = reflect;
  options.startCommands = startCommands;
  if (trace) {
    // The callback keeps the bare FILE pointer, so the file must stay open as long as the runner
    // can call it. Flushing each line lets a reader follow the trace live.
    options.trace = [trace](const std::string& line) {
      std::fputs(line.c_str(), trace);
      std::fputc('\n', trace);
      std::fflush(trace);
    };
  }

  // Installed before the runner starts: a signal during the start is kept in gSignal and ends the
  // loop at its first test, so the normal shutdown still runs.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::string error;
  auto runner = link.empty() ? rv22t::SimulatorRunner::StartOnDevice(device, options, &error)
                             : rv22t::SimulatorRunner::StartOnNewPty(link, options, &error);
  if (!runner) {
    std::fprintf(stderr, "rv22t-sim: %s\n", error.c_str());
    if (trace && trace != stdout) std::fclose(trace);
    // A failed --command is told from other start failures only by the prefix of the error text.
    return error.rfind(rv22t::kStartCommandFailed, 0) == 0 ? 2 : 1;
  }
  // Goes to standard error so that it does not mix with a trace on standard output.
  std::fprintf(stderr, "rv22t-sim: interface on %s%s%s\n", runner->LinePath().c_str(),
               link.empty() ? "" : ", link ", link.c_str());

  // The wait doubles as the polling interval: a signal is noticed after about 100 ms at most, a
  // quit from the runner ends the loop through the return value.
  while (gSignal.load() == 0 && !runner->WaitForQuit(std::chrono::milliseconds(100))) {
  }
  // Read while the runner still exists; the pointer is null after the reset below.
  const bool failed = runner->LineFailed();
  runner->Stop();
  // Destroyed before the trace file is closed, because its trace callback writes to that file.
  runner.reset();
  if (trace && trace != stdout) std::fclose(trace);
  return failed ? 1 : 0;
}
