// The power and device watch on Linux: logind's PrepareForSleep signal on
// the system bus (sd-bus) with a "delay" inhibitor lock on sleep, a udev
// monitor of USB devices, and an eventfd that stops the thread; one thread
// polls the three.
//
// The delay lock is the file descriptor logind's Inhibit returns: while it
// is open, logind waits before it sleeps. It is closed once onSuspend has
// returned, and taken again after the resume.
#include "platform/power_watch.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

namespace hestara::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// sd-bus reports failure as a negative errno, while strerror wants the positive number: -2 is
// looked up as 2.
std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// No mutex is needed: Start sets up the members before the thread exists, the thread alone uses
// the bus, the monitor and makers_ while it runs, and the destructor releases them after the join.
// Suspend, resume and device callbacks run on that thread, so none of them may destroy the watch,
// which would make the thread join itself.
class PosixPowerWatch final : public IPowerWatch {
 public:
  explicit PosixPowerWatch(PowerWatchCallbacks callbacks) : cb_(std::move(callbacks)) {}

  ~PosixPowerWatch() override {
    // The thread must have ended before anything below is released, since it uses all of it. It is
    // not joinable when Start failed.
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!write(stopFd_, &one, sizeof one);
      thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
    ReleaseDelayLock();
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  // Fails only when the eventfd or the thread cannot be made. Without a system bus or udev the
  // watch still starts, and just that part stays unwatched.
  bool Start() {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return false;
    SetUpLogind();
    SetUpUdev();
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  void Trace(const std::string& line) {
    if (cb_.trace) cb_.trace(line);
  }

  void SetUpLogind() {
    int r = sd_bus_open_system(&bus_);
    if (r < 0) {
      Trace("power: no system bus (" + ErrorText(r) + "): suspend and resume are not watched");
      bus_ = nullptr;
      return;
    }
    r = sd_bus_match_signal(bus_, &slot_, kLogind, kLogindPath, kLogindManager, "PrepareForSleep",
                            &PosixPowerWatch::OnPrepareForSleep, this);
    if (r < 0) {
      Trace("power: logind's PrepareForSleep cannot be watched (" + ErrorText(r) +
            "): suspend and resume are not watched");
      slot_ = nullptr;
      // Without the signal nothing would release a delay lock at suspend, so the bus is given up
      // before one is taken.
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return;
    }
    TakeDelayLock();
  }

  void TakeDelayLock() {
    // Does nothing while a lock is held, so a repeated resume neither takes a second one nor leaks
    // the first.
    if (!bus_ || delayLock_ >= 0) return;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kLogind, kLogindPath, kLogindManager, "Inhibit", &error, &reply, "ssss",
                                     "sleep", "hestara", "the interface's suspend byte", "delay");
    if (r < 0) {
      // Each resume tries again, but only the first failure is traced.
      if (!delayLockTraced_) {
        Trace(std::string("power: no delay lock on sleep from logind (") +
              (error.message ? error.message : ErrorText(r).c_str()) + "): suspend is reported without one");
        delayLockTraced_ = true;
      }
    } else {
      int fd = -1;
      // The descriptor read belongs to the reply and is closed with it, so a duplicate is kept.
      // Close-on-exec matters because a started program that inherited it would keep the lock open
      // after ReleaseDelayLock.
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) delayLock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
  }

  void ReleaseDelayLock() {
    if (delayLock_ >= 0) close(delayLock_);
    delayLock_ = -1;
  }

  // Called by sd_bus_process in Loop. onSuspend must finish its work before it returns, as the
  // lock is closed right after it; logind also limits how long it waits for a delay lock.
  static int OnPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PosixPowerWatch*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping) {
      if (self->cb_.onSuspend) self->cb_.onSuspend();
      self->ReleaseDelayLock();  // now the system may sleep
    } else {
      if (self->cb_.onResume) self->cb_.onResume();
      self->TakeDelayLock();
    }
    return 0;
  }

  void SetUpUdev() {
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // The "udev" source delivers events after the udev rules have run, so the properties MakerOf
    // reads are filled in. The usb_device type leaves out a device's interfaces, which would
    // otherwise be reported as well. The filter is set before receiving starts, so no unfiltered
    // event is queued.
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      Trace("power: no udev monitor: the arrival and removal of devices are not watched");
      if (monitor_) udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }

  // A device's manufacturer: as it reports it at its arrival; at its
  // removal, what it reported then (its attributes have gone), else what the
  // device data base knows.
  static std::string MakerOf(udev_device* device) {
    for (const char* attribute : {"manufacturer"}) {
      if (const char* v = udev_device_get_sysattr_value(device, attribute)) return v;
    }
    for (const char* property : {"ID_VENDOR_FROM_DATABASE", "ID_VENDOR"}) {
      if (const char* v = udev_device_get_property_value(device, property)) return v;
    }
    return {};
  }

  void OnDevice() {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) return;
    const char* action = udev_device_get_action(device);
    const char* path = udev_device_get_devpath(device);
    const std::string key = path ? path : "";
    if (action && std::strcmp(action, "add") == 0) {
      const std::string maker = MakerOf(device);
      makers_[key] = maker;
      if (cb_.onDeviceChange) cb_.onDeviceChange(true, maker);
    } else if (action && std::strcmp(action, "remove") == 0) {
      const auto known = makers_.find(key);
      // A copy, not a reference, because the erase below destroys the stored string.
      const std::string maker = known != makers_.end() ? known->second : MakerOf(device);
      if (known != makers_.end()) makers_.erase(known);
      if (cb_.onDeviceChange) cb_.onDeviceChange(false, maker);
    }
    udev_device_unref(device);
  }

  void Loop() {
    for (;;) {
      if (bus_) {
        // Handles messages until none is left before polling: sd-bus may already have read some
        // into its own queue, and poll would not report those.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
      }
      // The places are fixed: stop, bus, monitor. poll ignores an entry with a negative descriptor
      // and sets its revents to 0, so a missing bus or monitor needs no other case.
      pollfd fds[3] = {{stopFd_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      if (bus_) fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
      if (monitor_) fds[2] = {udev_monitor_get_fd(monitor_), POLLIN, 0};
      const int n = poll(fds, 3, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        Trace(std::string("power: the watch stops: ") + std::strerror(errno));
        return;
      }
      // The stop is checked first, so no device event is handled once it is seen.
      if (fds[0].revents != 0) return;
      // With POLLIN also set there is still data to read, so the connection is kept for another
      // round and its last messages are processed.
      if (bus_ && (fds[1].revents & (POLLERR | POLLHUP)) != 0 && (fds[1].revents & POLLIN) == 0) {
        Trace("power: the system bus went away: suspend and resume are no longer watched");
        // No signal can arrive any more to release the lock, and an open one would hold up each
        // later sleep until logind's limit.
        ReleaseDelayLock();
        if (slot_) sd_bus_slot_unref(slot_);
        slot_ = nullptr;
        sd_bus_flush_close_unref(bus_);
        // With bus_ null the next round leaves its poll entry at -1; otherwise the dead connection
        // would wake poll again and again.
        bus_ = nullptr;
      }
      if (monitor_ && (fds[2].revents & POLLIN) != 0) OnDevice();
    }
  }

  PowerWatchCallbacks cb_;
  int stopFd_ = -1;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int delayLock_ = -1;
  bool delayLockTraced_ = false;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::map<std::string, std::string> makers_;  // devpath -> manufacturer, of the devices that arrived
  std::thread thread_;
};

}  // namespace

// Gives null when the watch cannot start. The thread is already running when this returns, so a
// callback may come before the caller has stored the pointer.
std::unique_ptr<IPowerWatch> StartPowerWatch(PowerWatchCallbacks callbacks) {
  auto watch = std::make_unique<PosixPowerWatch>(std::move(callbacks));
  if (!watch->Start()) return nullptr;
  return watch;
}

}  // namespace hestara::platform
