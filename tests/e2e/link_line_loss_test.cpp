// The line goes away and comes back: rv22t-sim is killed while the link has
// it open, commands are queued while it is away, and a new simulator on the
// same link path gets them. While the line is away the link sleeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "hestara/protocol/codes.h"
#include "tests/e2e/link_sim_support.h"

namespace gantrel {
namespace {

using linksim::Eventually;
using linktest::Request;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

LinkTimings ShortReopen() {
  LinkTimings t;
  t.iWriterStartDelay = 0;
  t.iFailurePause = 50;
  t.iReopenInterval = 200;
  return t;
}

TEST(LinkLineLoss, SimulatorKilledAndRestartedOnTheSamePath) {
  linksim::SimAndLink e2e(ShortReopen());
  ASSERT_TRUE(e2e.StartSim());
  ASSERT_EQ(e2e.Control("module A1 lamp"), "ok");
  ASSERT_TRUE(e2e.OpenLink()) << e2e.why;

  e2e.Queue(Request(hestara::kCmdOn, 0, 0));  // A1 On
  ASSERT_TRUE(e2e.LineShows("PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 ")) << e2e.Line();
  ASSERT_TRUE(e2e.QueueDrained());

  e2e.KillSim();
  // Its link is left behind, pointing at a pseudo-terminal number that the
  // next pseudo-terminal of any program may get (a test running beside this
  // one): take it away, as an unplugged adapter's device node goes away.
  ::unlink(e2e.linkPath.c_str());
  ASSERT_TRUE(Eventually([&] { return e2e.link->LineLost(); }));
  const std::string lost = "Line lost: COM2 (" + e2e.linkPath + ") hung up or vanished; opening it again every 200 ms";
  EXPECT_TRUE(Eventually([&] { return e2e.log.Count(lost) == 1; }));

  // Sent while the line is away: A1 Off, A2 On.
  e2e.Queue(Request(hestara::kCmdOff, 0, 0));
  e2e.Queue(Request(hestara::kCmdOn, 0, 1));
  EXPECT_EQ(e2e.link->QueueSize(), 2u);

  // A second away: a few reopen attempts, hardly any processor time.
  const int opensBefore = e2e.ports->opens.load();
  const double cpuBefore = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const int opens = e2e.ports->opens.load() - opensBefore;
  EXPECT_LE(opens, 15) << "about five attempts expected";
  EXPECT_GE(opens, 1);
  EXPECT_LT(cpu, 0.3) << "the link spins while the line is away";
  EXPECT_TRUE(e2e.link->LineLost());
  EXPECT_EQ(e2e.link->QueueSize(), 2u);
  EXPECT_TRUE(e2e.ui.boxes().empty());

  // The interface is back on the same path: the queued commands go out.
  ASSERT_TRUE(e2e.StartSim({"module A1 lamp 100", "module A2 lamp"}));
  ASSERT_TRUE(e2e.LineShows("PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:63 IF:69 PC:00 IF:55 "
                            "PC:04 PC:6E IF:72 PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 "))
      << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_FALSE(e2e.link->LineLost());
  EXPECT_EQ(linksim::LampLevel(e2e.State(), "A1"), 0) << e2e.State();
  EXPECT_EQ(linksim::LampLevel(e2e.State(), "A2"), 100) << e2e.State();
  int back = 0;
  for (const auto& line : e2e.log.Lines()) back += line.rfind("Line back: COM2 (" + e2e.linkPath + ") open again after ", 0) == 0;
  EXPECT_EQ(back, 1);

  // And the link goes on serving: an upload from the new interface.
  ASSERT_EQ(e2e.Control("powerline A1 On"), "ok");
  EXPECT_TRUE(Eventually([&] { return e2e.handOvers.With([&] { return !e2e.handOvers.uploads.empty(); }); }));
}

// Reads what the link wrote into a pseudo-terminal, waiting at most waitMs
// for the first byte.
std::vector<std::uint8_t> Drain(int master, std::size_t n, int waitMs) {
  std::vector<std::uint8_t> out;
  while (out.size() < n) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, out.empty() ? waitMs : 2000) != 1 || (p.revents & POLLIN) == 0) break;
    std::uint8_t b[16];
    const ssize_t got = ::read(master, b, std::min(sizeof b, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), b, b + got);
  }
  return out;
}

// A simulator killed with SIGKILL leaves its link behind; the pseudo-terminal
// it points at may be another program's by then (here: held open by a child
// process that is not its maker). The link does not write into it: it says
// why and goes on waiting, and takes the line back once that program has
// let go of it.
TEST(LinkLineLoss, ALinkLeftBehindIsNotFollowedIntoAnotherProgramsTerminal) {
  linksim::SimAndLink e2e(ShortReopen());
  ASSERT_TRUE(e2e.StartSim());
  ASSERT_TRUE(e2e.OpenLink()) << e2e.why;
  e2e.Queue(Request(hestara::kCmdOn, 0, 0));
  ASSERT_TRUE(e2e.LineShows("PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 ")) << e2e.Line();
  ASSERT_TRUE(e2e.QueueDrained());

  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  int end[2];
  ASSERT_EQ(::pipe(end), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other program: it has the terminal, not its master side.
    char c;
    ::close(master);
    ::close(end[1]);
    (void)!::read(end[0], &c, 1);
    ::_exit(0);
  }
  ::close(end[0]);

  e2e.KillSim();
  ASSERT_TRUE(Eventually([&] { return e2e.link->LineLost(); }));
  // The link left behind now names the other program's terminal.
  ::unlink(e2e.linkPath.c_str());
  ASSERT_EQ(::symlink(name, e2e.linkPath.c_str()), 0);
  e2e.Queue(Request(hestara::kCmdOff, 0, 0));  // A1 Off

  const std::string refused = "Line not taken back: COM2 (" + e2e.linkPath +
                              "): the pseudo-terminal is held open by process " + std::to_string(other) +
                              "; still waiting";
  EXPECT_TRUE(Eventually([&] { return e2e.log.Count(refused) == 1; }));
  const int attempts = e2e.link->ReopenAttempts();
  EXPECT_TRUE(Eventually([&] { return e2e.link->ReopenAttempts() >= attempts + 3; }));
  EXPECT_TRUE(e2e.link->LineLost());
  EXPECT_EQ(e2e.log.Count(refused), 1);  // said once, not at every attempt
  EXPECT_TRUE(Drain(master, 1, 0).empty()) << "the link wrote into another program's terminal";
  EXPECT_EQ(e2e.link->QueueSize(), 1u);

  // The other program has gone: the line is taken back and A1 Off goes out.
  ::close(end[1]);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(Eventually([&] { return !e2e.link->LineLost(); }));
  EXPECT_EQ(Drain(master, 2, 20000), (std::vector<std::uint8_t>{0x04, 0x66}));
  e2e.link.reset();
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace gantrel
