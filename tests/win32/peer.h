#pragma once
// The peer process of the window tests: the test program started again with
// "--peer TITLE". It opens a window of class kPeerClass with that title and
// serves it until it is closed:
// - copy-data: sends the same bytes back to the sender with code 18 (while
//   the sender still waits), then answers code * 1000 + the byte count;
// - the registered message kPingName, posted with the sender's window in
//   wParam: posts it back to that window with lParam + 1;
// - any other message posted by number, with or without a text, with the
//   sender's window in lParam: posted back the same with wParam + 1;
// - the close message: the loop ends, exit code 0.
// Started with "--echo TEXT CODE" instead, it writes TEXT to its standard
// output and ends with CODE (the child-process tests).
#include <string>

namespace hestara::win32_tests {

inline constexpr char kPeerClass[] = "HestaraTestPeer";
inline constexpr char kPingName[] = "HESTARA_TEST_PING";
inline constexpr char kPeerOption[] = "--peer";
inline constexpr char kEchoOption[] = "--echo";

int RunPeer(const std::string& title);

}  // namespace hestara::win32_tests
