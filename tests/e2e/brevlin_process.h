#pragma once
// The older bridge as a process for end-to-end tests, on the world of
// gantrel_process.h (a directory with the runtime directory, the settings
// file, the working directory, the processes and zorvctl): rv22t-sim of a
// model on its line, ridevadi serving its device in the world's device
// directory on that line, and brevlin on that device. Each part can be
// killed and started again; the line traces and the driver's trace are files
// of the world.
#include <string>
#include <vector>

#include "tests/e2e/gantrel_process.h"

namespace brevlin_e2e {

using gantrel_e2e::Background;
using gantrel_e2e::Bin;
using gantrel_e2e::Contains;
using gantrel_e2e::LineBytes;
using gantrel_e2e::Quote;
using gantrel_e2e::ReadFile;
using gantrel_e2e::Result;
using gantrel_e2e::WaitFor;
namespace fs = std::filesystem;

// The notices the older bridge shows (strings 4180 and 73), as their first words.
inline constexpr const char* kDriverLostNotice = "The communications driver has failed to load.";
inline constexpr const char* kSilenceNotice = "Either the interface is busy, or the connection has not been detected.";

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The number of times the bytes appear in a row in the line's bytes.
inline int Occurrences(const std::vector<std::string>& bytes, const std::vector<std::string>& run) {
  int n = 0;
  for (std::size_t i = 0; i + run.size() <= bytes.size(); ++i) {
    if (std::equal(run.begin(), run.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) ++n;
  }
  return n;
}

// The one transmission of a message as the bridge and the driver make it:
// the bytes, the interface's checksum, the PC's 00 and the interface's 55.
inline std::vector<std::string> Handshake(const std::vector<std::string>& pcBytes, const std::string& checksum) {
  std::vector<std::string> run;
  for (const auto& b : pcBytes) run.push_back("PC " + b);
  run.insert(run.end(), {"IF " + checksum, "PC 00", "IF 55"});
  return run;
}

class BrevlinWorld : public gantrel_e2e::BridgeWorld {
 public:
  BrevlinWorld() {
    fs::create_directories(Dir() / "dev");
    fs::permissions(Dir() / "dev", fs::perms::owner_all);
  }
  std::string DeviceDir() const { return (Dir() / "dev").string(); }

  // rv22t-sim of the model on dir/sim.line, with its trace and control socket.
  Background& StartSim(const std::string& model = "RV22T", const std::string& name = "sim") {
    const auto link = Dir() / (name + ".line");
    const auto control = Dir() / (name + ".ctl");
    std::error_code ec;
    fs::remove(link, ec);
    fs::remove(control, ec);
    auto& sim = Start(name, Quote(Bin("rv22t-sim")) + " --link " + Quote(link.string()) + " --model " + model +
                                " --trace " + Quote((Dir() / (name + ".trace")).string()) + " --control " +
                                Quote(control.string()));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(link) && fs::exists(control); })) << sim.Err();
    return sim;
  }
  // ridevadi on the simulator's line; its trace is dir/<name>.trace. Waits until it serves.
  Background& StartDriver(const std::string& name = "driver", const std::string& sim = "sim") {
    auto& driver = Start(name, Quote(Bin("ridevadi")) + " --line " + Quote(SimLine(sim)) + " --device-dir " +
                                   Quote(DeviceDir()) + " --trace " + Quote((Dir() / (name + ".trace")).string()));
    EXPECT_TRUE(WaitFor([&] { return driver.Err().find(") open\n") != std::string::npos || driver.Ended(); }))
        << driver.Err();
    return driver;
  }
  // brevlin on the world's device directory, or with --simulate on its own
  // (after the options: the command text).
  Background& StartBrevlin(const std::string& arguments = "", const std::string& name = "brevlin") {
    const bool simulate = arguments.find("--simulate") != std::string::npos;
    return Start(name, Quote(Bin("brevlin")) + (simulate ? "" : " --device-dir " + Quote(DeviceDir())) + " " +
                           arguments);
  }
  // The model's simulator, the driver and the bridge, with the working
  // directory; waits until the bridge has registered with the driver.
  Background& StartAll(const std::string& model = "RV22T") {
    Setting("WorkingDirectory", Work().string() + "/");
    Setting("Interface", model);
    sim_ = &StartSim(model);
    driver_ = &StartDriver();
    auto& bridge = StartBrevlin();
    EXPECT_TRUE(WaitRegistered()) << bridge.Err() << DriverTrace();
    EXPECT_TRUE(WaitWindow(bridge)) << bridge.Err();
    return bridge;
  }

  // The simulator and the driver of StartAll.
  Background& Sim() { return *sim_; }
  Background& Driver() { return *driver_; }

  std::string DriverTrace(const std::string& name = "driver") const { return ReadFile(Dir() / (name + ".trace")); }
  bool WaitRegistered(const std::string& driver = "driver") {
    return WaitFor([&] { return DriverTrace(driver).find(" registered window ") != std::string::npos; });
  }
  std::vector<std::string> Line(const std::string& sim = "sim") { return LineBytes(Trace(sim)); }
  // Waits until the line shows the bytes in a row (at least count times).
  bool LineShows(const std::vector<std::string>& run, int count = 1, const std::string& sim = "sim") {
    return WaitFor([&] { return Occurrences(Line(sim), run) >= count; });
  }
  // The start-up status reply of the RV22T and RP20T has been taken: the
  // request, the 14 bytes and the driver's 00.
  bool WaitStatusReply(const std::string& request, const std::string& sim = "sim") {
    return WaitFor([&] {
      const auto bytes = Line(sim);
      const auto at = std::find(bytes.begin(), bytes.end(), "PC " + request);
      return at != bytes.end() && bytes.end() - at >= 16 && *(at + 15) == "PC 00";
    });
  }
  // Waits until the bridge's window takes messages (a command notice of no
  // menu item, which the bridge leaves unhandled) or the bridge has ended.
  bool WaitWindow(Background& bridge) {
    return WaitFor([&] { return bridge.Ended() || Zorvctl("menu 0").status == 0; }) && !bridge.Ended();
  }
  // A menu command to the bridge (zorvctl menu ID).
  void Menu(int id) { ASSERT_EQ(Zorvctl("menu " + std::to_string(id)).status, 0) << "menu " << id; }

 private:
  Background* sim_ = nullptr;
  Background* driver_ = nullptr;
};

// The menu ids the tests use: house A, unit 1, the function On.
inline constexpr int kMenuHouseA = 106;
inline constexpr int kMenuUnit1 = 122;
inline constexpr int kMenuOn = 134;

}  // namespace brevlin_e2e
