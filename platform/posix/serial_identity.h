#pragma once
// Telling serial devices apart, so a line that went away is opened again only
// on the device it had: what a device is (its number; for a USB adapter its
// serial number and model, read from sysfs; a pseudo-terminal), whether a
// device found at the lost line's path is plausibly the same, and who else
// holds a pseudo-terminal open. What cannot be told apart is written down in
// docs/reliability.md ("A reopened line is the same line").
#include <string>
#include <sys/types.h>

#include "platform/serial.h"

namespace hestara::platform::posix {

// The identity of the character device with this number. sysRoot is where
// sysfs is mounted ("/sys"; tests hand in a tree of their own).
SerialDeviceIdentity IdentityOf(dev_t device, const std::string& sysRoot = "/sys");

// Whether the device now found is plausibly the one that was open:
// - nothing known of the old one: yes;
// - a serial port of the machine: the same device number;
// - a USB adapter with a serial number: the same serial number (its device
//   number may have changed: a replugged adapter reached through a
//   /dev/serial/by-id link gets the next free tty name); without one: the
//   same device number and the same vendor and product;
// - a pseudo-terminal: any pseudo-terminal (a restarted simulator gets a new
//   number); the live checks of ReopenSerialDevice decide.
// False with the reason in *why (may be null) otherwise.
bool PlausiblySame(const SerialDeviceIdentity& was, const SerialDeviceIdentity& now, std::string* why);

// The pseudo-terminal index of a pseudo-terminal's far side (/dev/pts/N: N),
// or -1 for any other device.
int PseudoTerminalIndex(dev_t device);

// The id of a process other than this one that holds the pseudo-terminal
// open without holding its master side as well (the program that made a
// pair, such as the simulator, holds both; a shell or any program given the
// terminal holds only this side), else 0. procRoot: "/proc". Processes of
// other users are not seen unless this one may read their descriptors.
int OtherHolderOf(dev_t device, const std::string& procRoot = "/proc");

}  // namespace hestara::platform::posix
