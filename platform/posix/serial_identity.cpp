/*
 * Tells character devices apart by their number, by what sysfs holds for the USB device above
 * them, and by which processes have them open. IdentityOf builds the record that PlausiblySame
 * later compares, an earlier record against a fresh one, and PseudoTerminalIndex picks out
 * pseudo-terminals for IdentityOf and OtherHolderOf. Nothing is kept between calls. A lookup that
 * fails gives an empty string, zero or the plain serial kind instead of an error.
 */
#include "platform/posix/serial_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

// The far sides of pseudo-terminals: majors 136 to 143, 256 each.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

// Gives "major:minor", the form of the entry names in sysfs's dev/char: major 4, minor 64 becomes
// "4:64".
std::string Number(std::uint64_t device) {
  const auto d = static_cast<dev_t>(device);
  return std::to_string(::major(d)) + ":" + std::to_string(::minor(d));
}

// The first line of a small file, blanks at its end taken off; empty if none.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return line;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Empty when the path does not resolve. realpath allocates its result with malloc, hence the free.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

const char* KindName(SerialDeviceIdentity::Kind kind) {
  switch (kind) {
    case SerialDeviceIdentity::Kind::kSerial:
      return "a serial port";
    case SerialDeviceIdentity::Kind::kUsbAdapter:
      return "a USB adapter";
    case SerialDeviceIdentity::Kind::kPseudoTerminal:
      return "a pseudo-terminal";
    case SerialDeviceIdentity::Kind::kUnknown:
      break;
  }
  return "an unknown device";
}

bool Refuse(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

// Whether the descriptor fdPath (a /proc/PID/fd entry) is a pseudo-terminal
// master whose index is index (/proc/PID/fdinfo/N says "tty-index:").
bool IsMasterOf(const std::string& procRoot, const std::string& pid, const char* fd, int index) {
  // readlink writes no terminating zero, so one byte is kept back for it. A longer target is cut
  // short and then matches neither name below.
  char target[64];
  const std::string link = procRoot + "/" + pid + "/fd/" + fd;
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (std::strcmp(target, "/dev/ptmx") != 0 && std::strcmp(target, "/dev/pts/ptmx") != 0) return false;
  std::ifstream info(procRoot + "/" + pid + "/fdinfo/" + fd);
  std::string line;
  while (std::getline(info, line)) {
    // 10 is the length of "tty-index:"; atoi skips the blanks that follow it.
    if (line.rfind("tty-index:", 0) == 0) return std::atoi(line.c_str() + 10) == index;
  }
  return false;
}

}  // namespace

int PseudoTerminalIndex(dev_t device) {
  const unsigned major = ::major(device);
  if (major < kPtySlaveMajor || major >= kPtySlaveMajor + kPtySlaveMajors) return -1;
  // Major 137, minor 5 gives (137 - 136) * 256 + 5 = 261.
  return static_cast<int>((major - kPtySlaveMajor) * 256 + ::minor(device));
}

SerialDeviceIdentity IdentityOf(dev_t device, const std::string& sysRoot) {
  SerialDeviceIdentity identity;
  identity.device = device;
  if (PseudoTerminalIndex(device) >= 0) {
    identity.kind = SerialDeviceIdentity::Kind::kPseudoTerminal;
    return identity;
  }
  // Stays the answer when sysfs has no entry for the device or no USB device lies above it.
  identity.kind = SerialDeviceIdentity::Kind::kSerial;
  // The tty's place in the device tree; a USB adapter's tty lies below the
  // USB device, which carries idVendor, idProduct and (most have one) serial.
  const std::string root = RealPath(sysRoot);
  // The entry is a link into the device tree. Both paths are resolved so that cutting off
  // components climbs real parents and the prefix test against root holds.
  std::string dir = RealPath(sysRoot + "/dev/char/" + Number(device));
  if (root.empty() || dir.empty()) return identity;
  // Climbs one directory at a time and ends at root. The nearest USB device wins, so a hub further
  // up is not taken for the adapter.
  while (dir.size() > root.size() && dir.rfind(root, 0) == 0) {
    if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
      identity.kind = SerialDeviceIdentity::Kind::kUsbAdapter;
      identity.usbModel = FirstLine(dir + "/idVendor") + ":" + FirstLine(dir + "/idProduct");
      identity.usbSerial = FirstLine(dir + "/serial");
      return identity;
    }
    dir.erase(dir.rfind('/'));
  }
  return identity;
}

bool PlausiblySame(const SerialDeviceIdentity& was, const SerialDeviceIdentity& now, std::string* why) {
  using Kind = SerialDeviceIdentity::Kind;
  if (was.kind == Kind::kUnknown) return true;
  if (now.kind != was.kind) {
    return Refuse(why, std::string("it is ") + KindName(now.kind) + " now, it was " + KindName(was.kind));
  }
  switch (was.kind) {
    case Kind::kSerial:
      if (now.device == was.device) return true;
      return Refuse(why, "device " + Number(now.device) + " is not the device " + Number(was.device) + " it had");
    case Kind::kUsbAdapter:
      if (!was.usbSerial.empty()) {
        // An adapter that now reports no serial number has an empty one here and is refused as
        // well.
        if (now.usbSerial == was.usbSerial) return true;
        return Refuse(why, "the USB adapter there has serial number \"" + now.usbSerial + "\", not \"" +
                               was.usbSerial + "\"");
      }
      // Compared before the number, since another adapter can be given the same tty number.
      if (now.usbModel != was.usbModel) {
        return Refuse(why, "the USB adapter there is " + now.usbModel + ", not " + was.usbModel);
      }
      if (now.device == was.device) return true;
      return Refuse(why, "device " + Number(now.device) + " is not the device " + Number(was.device) +
                             " it had (the adapter has no serial number)");
    case Kind::kPseudoTerminal:
    case Kind::kUnknown:
      return true;
  }
  return true;
}

int OtherHolderOf(dev_t device, const std::string& procRoot) {
  const int index = PseudoTerminalIndex(device);
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir(procRoot.c_str());
  if (proc == nullptr) return 0;
  int holder = 0;
  while (holder == 0) {
    const dirent* e = ::readdir(proc);
    if (e == nullptr) break;
    // Only process directories begin with such a digit. This process is passed over because the
    // caller may have the device open itself.
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || self == e->d_name) continue;
    const std::string pid = e->d_name;
    DIR* fds = ::opendir((procRoot + "/" + pid + "/fd").c_str());
    // The process has ended or its descriptors may not be read; it is not counted as a holder.
    if (fds == nullptr) continue;
    bool holdsThisSide = false;
    bool holdsMaster = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      const std::string fd = procRoot + "/" + pid + "/fd/" + f->d_name;
      // stat follows the entry to the open device; it fails if the descriptor was closed
      // meanwhile.
      if (::stat(fd.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device) {
        holdsThisSide = true;
      } else if (index >= 0 && IsMasterOf(procRoot, pid, f->d_name, index)) {
        holdsMaster = true;
      }
    }
    ::closedir(fds);
    // Decided only after all descriptors are read, as the master may be listed after this side.
    if (holdsThisSide && !holdsMaster) holder = std::atoi(pid.c_str());
  }
  ::closedir(proc);
  return holder;
}

}  // namespace hestara::platform::posix
