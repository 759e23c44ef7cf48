/*
 * Holds the texts of both programs as constant lists of number and text, and answers look-ups by
 * number for the program a table was built for. A look-up first tries the one number whose text
 * that program takes from its settings, then the program's own list, then the common list.
 * HasNumber and TextOfNumber both follow this order and must agree, since LoadNumber asks the
 * first before it copies what the second returns. The lists are never changed; a table object
 * itself holds just its program and the two setting texts.
 */
#include "hestara/strings/string_table.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "hestara/strings/settings_keys.h"

namespace hestara {

namespace {

// The two entries that come from settings: Gantrel's tray tip, Brevlin's
// remote receiver's maker.
constexpr int kTrayTipNumber = 4162;
// Gantrel's own list uses this same number for another text, so every test of it must check the
// program as well.
constexpr int kReceiverMakerNumber = 4193;

// The text must be zero-terminated, because its length is found by scanning for the zero. The
// entries taken from settings_keys.h through data() meet this because those views cover whole
// string literals.
struct StringEntry {
  int id;
  const char* text;
};

constexpr const char* kBatteryLifeText =
    "Click on Change in Configuration|Battery Life to reset the counter for your battery life.\n"
    "Make sure you have installed new batteries first.";

// The entries both programs carry with the same text.
constexpr StringEntry kCommonEntries[] = {
    {51, "Warning"},
    {73, "Either the interface is busy, or the connection has not been detected. If this persists, check serial connections."},
    {163, "It is possible that the bulb (%s) has blown. Please check your bulb."},
    {164, "Your appliance (%s) is not drawing any current. Please verify its operation."},
    {4096, "Extended Function Processing..."},
    {4097, "Status Update"},
    {4098, "Output/Ack"},
    {4099, "Group Set"},
    {4100, "All Units On"},
    {4101, "All Units Off"},
    {4102, "Group Clear on HC/DC"},
    {4103, "Group Execute/Status"},
    {4104, "Extended Status Request"},
    {4105, "Extended Group Status NAK"},
    {4106, "PC Status request"},
    {4107, "RV20 macro"},
    {4108, "Macro timer purge"},
    {4109, "Change Module code"},
    {4110, "Download EEPROM"},
    {4111, "Request status from interface"},
    {4112, "Battery level"},
    {4113, "Download clock"},
    {4114, "Change battery"},
    {4115, "Monitor open"},
    {4116, "Monitor closed"},
    {4117, "GUI Closed"},
    {4118, "Hail test"},
    {4119, "Communications Test"},
    {4120, "Register: "},
    {4121, "Unregister: "},
    {4122, "Queue: "},
    {4123, "Message: System time change."},
    {4124, "Message: APM Suspend"},
    {4125, "Message: APM Resume"},
    {4126, "Timer: Time Out"},
    {4127, "Interface Tx: Poll Request"},
    {4128, "Interface Tx: Time Request"},
    {4129, "Interface Tx: Time Request"},
    {4130, "RV20T/RV22T Detected"},
    {4131, "Time Out: Tx Retry"},
    {4132, "Time Out: Reset Queues"},
    {4133, "Bytes: "},
    {4134, "Bitmap: "},
    {4135, "Macro Received"},
    {4136, "Incorrect House Code"},
    {4137, "Unrecognised function"},
    {4138, "Brighten Lamp to 100%"},
    {4139, "Delayed data"},
    {4140, "Level Adjust"},
    {4141, "Undefined Dim Level"},
    {4142, "Incorrect pointer"},
    {4143, "VxD: Data transmission failure"},
    {4144, "VxD: Window handle NOT registered"},
    {4145, "VxD: Cannot acquire VxD handle"},
    {4146, "VxD: Data reception failure"},
    {4147, "VxD: Flag update failure"},
    {4148, "Tx: "},
    {4149, "Rx: "},
    {4150, "Housecode Test"},
    {4151, "Communications Gateway"},
    {4152, "RIDEVADI.HLP"},
    {4153, "Contents"},
    {4154, "ZAVEZERAR.EXE"},
    {4155, kSuiteKey.data()},
    {4156, "Hestara(TM)"},
    {4157, "ZorvGUIClass"},
    {4158, "ZorvClass"},
    {4159, "Hestara(TM) Communications II"},
    {4160, "Monitor"},
    {4161, "Hestara(TM) Communications"},
    {4185, "HSHelp.hlp"},
    {4192, "Hestara.exe"},
    {116, kBatteryLifeText},
};
// The entries of each program that the other has not, or has with another text.
constexpr StringEntry kGantrelEntries[] = {
    {100, "Gantrel"},
    {4194, "Hestara(TM) Scheduler"},
    {4195, "Command queued: "},
    {4196, "Macro Command..."},
    {4197, "Cannot open the log file"},
    {4198, "ERROR"},
    {4199, "Out of Memory"},
    {4200, "Failed to Init"},
    {4201, "Invalid COM port selected"},
    {4202, "New command issued:"},
    {4203, "Com Port is being changed right now, please wait"},
    {4204, "COM%d is not a valid com port."},
    {4205, "The Com Port specified is locked.  Please logoff or reboot the machine to unlock it and try again."},
    {4206, "Cannot obtain this Com Port for use by Hestara."},
    {4207, "Hestara Com Port Change"},
    {4208, "Com Port was not able to be changed.  You will need to reboot to have the new settings take effect"},
    {4209, "Hestara: The Com port "},
    {4210, " is invalid.  Please select another port."},
    {4211, "Close %s port"},
    {4212, "Open %s port"},
    {4213, "Unable to get Com port!  Please ensure your designated Com Port is available."},
    {4214, "Input Thread: Enter WAIT State....ZZZZ"},
    {4215, "Input Thread: Unknown problem encountered"},
    {4216, "Output Thread: Entering Primary Wait State...zzzzz"},
    {4217, "Output Thread: Size of Queue = %d"},
    {4218, "Output Thread: awakened due to Command RTS event"},
    {4219, "Output Thread: have data to write"},
    {4220, "Output Thread: IsPending, entering async wait state...zzzz"},
    {4221, "Output Thread: output data = %02X "},
    {4222, "Output Thread: Unknown problem encountered"},
    {4223, "Receive message timeout"},
    {4224, "Ready message timeout"},
    {4225, "Checksum message timeout"},
    {4226, "Input Thread: Power-fail macro download request"},
    {4227, "First Byte Omitted for Checksum..."},
    {4228, "Output Thread: Set clock successfully"},
    {4229, "Input Thread: Rev %02X"},
    {4230, "Input Thread: Rev %d of %d bytes"},
    {4231, "Checksum received: %02X"},
    {4232, "Checksum expected: %02X"},
    {4233, "Acknowledge received..."},
    {4234, "Output thread: Sending PC_ACK"},
    {4235, "Checksum did not match..."},
    {4236, "Error: Interface Ready is not received"},
    {4237, "Item %d: %c%d"},
    {4238, "Item %d: %c %s"},
    {4239, " Level = %d"},
    {4240, ": Device code %d, Data %02x, Command %02x"},
    {4241, "Item %d: %c %s Value = %d"},
    {4242, " On%s"},
    {4243, "Dim"},
    {4244, "Bright"},
    {4245, ", Delay 000"},
    {4246, "%c%d Extended Code %02x31"},
    {4193, kComIndexName.data()},
};
// A number can mean different things in the two programs: 4194 is a driver line here and the
// scheduler's title in Gantrel, while the "COM_Index" name is 4198 here and 4193 there. An entry
// may move to the common list only when number and text agree in both.
constexpr StringEntry kBrevlinEntries[] = {
    {4180, "The communications driver has failed to load.\nPlease ensure that ridevadi.vxd is present in your working directory."},
    {4181, "Hestara Communications"},
    {4182, "Help"},
    {4183, "Launch Hestara"},
    {4184, "Close"},
    {4194, "Config: Remote driver loaded"},
    {4195, "Config: Remote driver unloaded"},
    {4198, kComIndexName.data()},
    {4199, "Hestara(TM) Scheduler"},
};

// The span refers to a static array, so it stays valid for the whole run. A program added to the
// enum would get Brevlin's list until it has a case of its own.
std::span<const StringEntry> EntriesOf(Program program) {
  if (program == Program::kGantrel) return kGantrelEntries;
  return kBrevlinEntries;
}

}  // namespace

// Both setting texts are copied, so the arguments need not outlive the call. They are stored
// whichever program is given; the look-ups decide by program which of the two is ever returned.
StringTable::StringTable(Program program, std::string_view webAddress, std::string_view receiverMaker)
    : program_(program),
      trayTip_(std::string("Hestara(TM) Communications Bridge   ") + std::string(webAddress)),
      receiverMaker_(receiverMaker) {}

namespace {
// The search is linear because the lists are not sorted by number (116 stands last in the common
// one). If a number were listed twice, the first entry would win. The pointer returned leads into
// the static list, not to a copy.
const StringEntry* Find(std::span<const StringEntry> entries, int id) {
  const auto e = std::find_if(entries.begin(), entries.end(), [id](const StringEntry& x) { return x.id == id; });
  return e == entries.end() ? nullptr : &*e;
}
}  // namespace

// The free function needs its namespace in front, since inside the class the plain name finds this
// member. The two setting texts are unknown here, so callers must test for those numbers first. At
// present no number stands in both an own and the common list; the order matters once a program
// overrides a common entry.
const char* StringTable::Find(int id) const {
  if (const auto* own = hestara::Find(EntriesOf(program_), id)) return own->text;
  if (const auto* common = hestara::Find(kCommonEntries, id)) return common->text;
  return nullptr;
}

// An entry whose setting text is empty still counts as present, which the empty view from
// TextOfNumber alone could not tell from a missing one.
bool StringTable::HasNumber(int id) const {
  if (program_ == Program::kGantrel && id == kTrayTipNumber) return true;
  if (program_ == Program::kBrevlin && id == kReceiverMakerNumber) return true;
  return Find(id) != nullptr;
}

// The view of a setting text points into this object and must not be used after the table is
// destroyed or assigned to. Views of listed entries point to static text and stay valid. A number
// in neither list gives an empty view.
std::string_view StringTable::TextOfNumber(int id) const {
  if (program_ == Program::kGantrel && id == kTrayTipNumber) return trayTip_;
  if (program_ == Program::kBrevlin && id == kReceiverMakerNumber) return receiverMaker_;
  const char* text = Find(id);
  return text == nullptr ? std::string_view{} : std::string_view(text);
}

// With size 0 the buffer is not touched at all, as there is no room even for the zero.
int StringTable::LoadNumber(int id, char* buffer, std::size_t size) const {
  if (size == 0) return 0;
  // Ends the string before the look-up, so a missing entry leaves an empty string rather than the
  // buffer's old content.
  buffer[0] = '\0';
  if (!HasNumber(id)) return 0;
  const auto text = TextOfNumber(id);
  // One byte is kept for the zero: "Warning" (7 characters) into a buffer of 5 gives min(7, 4) =
  // 4, so "Warn" is stored and 4 returned. A result of size - 1 can therefore mean that the text
  // was cut or that it fitted exactly.
  const auto n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace hestara
