#pragma once
// The program's windows drawn as a page in a browser: a user-interface
// service in front of the platform's own user interface. The program
// describes what its windows show (the tray menu, the debug window's list,
// notices, the device status table) through the user interface's
// capabilities (user_interface.h), each passed on to the inner interface;
// the service keeps its own copy for the page and hands every request of
// the page to the program's main loop as a posted command notice or a job,
// never touching the program's state from its own threads.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/dialogs.h"
#include "platform/port_shown.h"
#include "platform/text_window.h"
#include "platform/user_interface.h"
#include "platform/window_system.h"

namespace hestara::platform {

struct UiServerOptions {
  int port = 0;                  // 0: a free port
  std::string addressDirectory;  // where "<program>-ui.url" (the address with its secret) is written
  std::string programName;       // names that file and the page
  std::string title;             // the page's heading: the program's window title
  std::string icon;              // the page's icon: the program's icon file (.ico bytes); none: empty
  std::size_t maxStreams = 4;    // open event streams (pages following) at most; one more takes the oldest's place
  // A program with dialogs and text windows (the older bridge) names the
  // platform's own here; the service then stands in front of them too
  // (Dialogs(), TextWindows()).
  IDialogs* dialogs = nullptr;
  ITextWindows* textWindows = nullptr;
  // What each of the program's tray icons means: "idle", "receiving",
  // "transmitting" or "timeout" (the page names and colours it so).
  std::map<int, std::string> trayIcons;
};

class IUiServer : public IUserInterface, public IPortShown {
 public:
  // "http://127.0.0.1:PORT/" (without the secret).
  virtual std::string Address() const = 0;
  // The file that holds the address with the secret, readable by the user only.
  virtual std::string AddressFile() const = 0;
  // Wakes every open stream and ends the server; later calls do nothing.
  virtual void Stop() = 0;
  // The dialogs shown on the page while one is open (else passed on to the
  // options' dialogs), and the text windows whose paints the page shows;
  // nullptr when the options named none.
  virtual IDialogs* Dialogs() = 0;
  virtual ITextWindows* TextWindows() = 0;
};

}  // namespace hestara::platform
