// The null-modem cable of the Windows tests' serial lines, a native program
// run beside the Wine session (tests/win32/run_tests.sh): two
// pseudo-terminals whose far sides are linked at the two paths given (the
// session maps a COM port to each), every byte read on one written to the
// other, until SIGTERM or SIGINT.
//   hestara-null-modem LINK_A LINK_B
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/pseudo_terminal.h"

namespace {

using hestara::platform::IByteLine;
using hestara::platform::LineIo;

std::atomic<bool> stopping{false};
std::atomic<int> relaying{0};

// Copies from one line to the other until stopping. A side nobody holds
// open fails its reads for a while; those are waited out.
void Relay(IByteLine& from, IByteLine& to) {
  while (!stopping) {
    std::uint8_t byte = 0;
    const LineIo read = from.ReadByte(byte, -1);
    if (read == LineIo::kOk) {
      while (!stopping && to.WriteByte(byte, -1) == LineIo::kInterrupted) {
      }
    } else if (read != LineIo::kInterrupted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  --relaying;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hestara-null-modem LINK_A LINK_B\n");
    return 2;
  }
  // The relays never see the signals; this thread waits for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::string error;
  auto a = hestara::platform::CreatePseudoTerminal(argv[1], &error);
  if (!a) {
    std::fprintf(stderr, "hestara-null-modem: %s\n", error.c_str());
    return 1;
  }
  auto b = hestara::platform::CreatePseudoTerminal(argv[2], &error);
  if (!b) {
    std::fprintf(stderr, "hestara-null-modem: %s\n", error.c_str());
    return 1;
  }
  relaying = 2;
  std::thread ab(Relay, std::ref(*a), std::ref(*b));
  std::thread ba(Relay, std::ref(*b), std::ref(*a));
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  // Each line's wake ends one of the calls of the two relays that use it.
  stopping = true;
  while (relaying > 0) {
    a->Interrupt();
    b->Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ab.join();
  ba.join();
  return 0;  // the lines go, and their links with them
}
