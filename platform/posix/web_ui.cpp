/*
 * Serves a web page on the loopback address that mirrors the program's user interface and brings
 * the user's choices back to it. WebUiServer wraps the program's own interface and keeps what the
 * page shows in a UiModel, which numbers each change as an event in a bounded queue under its own
 * mutex. An open page holds one /events stream: it sends the full state first, then follows the
 * queue with a cursor, and gets a full state again if it falls too far behind. POST requests pass
 * the admission checks and become window commands or jobs on the main loop, so the HTTP threads do
 * not run the program's handlers. Those jobs hold the shared UiCore weakly. Start must have the
 * secret and the routes ready before the gate runs, and Stop ends the streams before it stops the
 * gate.
 */
#include "platform/posix/web_ui.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/platform_factory.h"
#include "platform/posix/web_ui_gate.h"

namespace hestara::platform::posix {

// The page, built into the program (web_ui_page.cpp).
std::string UiPageHtml(std::string_view programName, std::string_view title, std::string_view icon,
                       std::string_view secret);

namespace {

using nlohmann::json;
// A browser attaches a cookie by itself, but a header of this kind has to be set by a script that
// knows the secret, so a change asks for it on top of the cookie or address.
constexpr std::string_view kSecretHeader = "X-Hestara-Secret";
// A larger body gets 413 before a handler sees it, so all the fields of a dialog answer together
// must fit in here, whatever kMaxFieldText allows for one.
constexpr std::size_t kMaxBody = 16 * 1024;
// The longest silence on an event stream. After it a comment line is sent, which the page's reader
// ignores, and that write is what shows a connection that died without a hang-up.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// A stream keeps its worker for as long as it runs. Without spare ones, a full set of streams
// would leave no worker for the POST that answers a dialog.
constexpr std::size_t kSpareWorkers = 4;  // requests besides the open streams
// What may wait in the system for a stream's reader, and how long a change
// waits for room there: a stream whose reader has stopped taking what is
// sent is dropped, with what it had not taken.
constexpr std::size_t kMaxStreamBacklog = 256 * 1024;
constexpr auto kStreamStall = std::chrono::seconds(2);

constexpr std::uint32_t kSysCommandMessage = 0x0112;  // the system's command to a window
constexpr std::uint32_t kSysMinimise = 0xF020;
constexpr std::uint32_t kSysRestore = 0xF120;

// Dumps to a single line: line breaks inside strings come out escaped, which the event stream
// needs because a blank line ends an event. Bytes that are not UTF-8 are replaced, where the
// library's default would throw.
std::string Event(json data) { return data.dump(-1, ' ', false, json::error_handler_t::replace); }

// Gives 32 hex digits from 16 random bytes, or an empty string when they cannot be read. Start
// treats the empty string as a failure and does not serve.
std::string RandomSecret() {
  unsigned char bytes[16] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    // A short read counts as a failure too, else the tail of the secret would be the zeros the
    // array starts with.
    ok = ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
  }
  if (!ok) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half comes first: the byte 0x3f is written as "3f".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Removes what stands at the path and creates the file anew with O_EXCL, so the text goes neither
// through a link nor into an older file that others may have open or may read.
bool WritePrivateFile(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fchmod sets the mode exactly, whatever the umask took away at creation. A short write is
  // reported as a failure, since half an address is of no use.
  const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Returns nothing, so that a handler, which is void as well, can answer and leave in one
// statement: return Refuse(...).
void Refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(std::string(why) + "\n", "text/plain");
}

}  // namespace

// Turns the body of a POST to /dialog into an answer, or gives nullopt for any other shape; *id is
// written on success only. For example {"id":7,"accepted":true,"fields":["a"]} gives id 7 and one
// field. Whether the number of fields fits the open dialog is not known here; UiCore::Claim checks
// it.
std::optional<DialogAnswer> ParseDialogAnswer(std::string_view text, std::uint32_t* id) {
  const json body = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Each contains() stands before the [] on the same name, because reading a missing key of a
  // const object is not allowed. The id is compared as 64 bits before it is narrowed: 4294967303
  // would otherwise wrap to 7 and answer another dialog.
  if (!body.is_object() || !body.contains("id") || !body["id"].is_number_unsigned() ||
      body["id"].get<std::uint64_t>() > 0xFFFFFFFFu || !body.contains("accepted") || !body["accepted"].is_boolean()) {
    return std::nullopt;
  }
  DialogAnswer answer;
  answer.accepted = body["accepted"].get<bool>();
  if (body.contains("checked")) {
    if (!body["checked"].is_boolean()) return std::nullopt;
    answer.checked = body["checked"].get<bool>();
  }
  if (body.contains("fields")) {
    if (!body["fields"].is_array() || body["fields"].size() > kMaxDialogFields) return std::nullopt;
    for (const auto& field : body["fields"]) {
      // The limit counts bytes, not characters. One field that is too long or not a string refuses
      // the whole answer, so the handler does not get a partial list.
      if (!field.is_string() || field.get_ref<const std::string&>().size() > kMaxFieldText) return std::nullopt;
      answer.fields.push_back(field.get<std::string>());
    }
  }
  // A cancelled dialog hands over no texts, even when the page sent some.
  if (!answer.accepted) answer.fields.clear();
  *id = body["id"].get<std::uint32_t>();
  return answer;
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  // Colons inside the brackets belong to the IPv6 address, so the port is looked for after the
  // closing one: "[::1]:8080" leaves ":8080" as rest and "[::1]" as name.
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = name.substr(0, close + 1);
  } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    // Refuses "localhost:" and "localhost:80a". An IPv6 address without brackets ends here as
    // well: "::1" is split at its first colon and leaves ":1", which is not a number.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = name.substr(0, colon);
  }
  // Only a name as long as "localhost" needs folding to lower case. It is done by hand for ASCII
  // letters, so the locale has no say in it.
  if (name.size() == 9) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "localhost") return true;
  }
  return name == "127.0.0.1" || name == "[::1]";
}

// Goes over the full length and gathers the differences, so the time taken does not tell where the
// first wrong character is. Two empty texts do not match, which keeps a server without a secret
// closed to everybody.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// Finds a cookie by its exact name: in "a=1; hestara_ui=xyz" the name "hestara_ui" gives "xyz".
// The first match wins, and nullopt means the name does not occur.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The size test comes first, so that part[name.size()] exists. Asking for '=' at that place
    // keeps "hestara_ui2=..." from passing as "hestara_ui".
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// --- UiModel ---

void UiModel::SetMenu(std::vector<MenuItem> items, std::uint32_t defaultId) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(items);
  menuDefault_ = defaultId;
  // There is no event kind for the tray menu alone, so the whole state goes out as one event.
  PublishLocked(StateLocked());
}

bool UiModel::HasMenuCommand(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  // An id of 0 is refused even when an item of the menu carries it, so such an item cannot be
  // chosen from the page.
  if (id == 0) return false;
  for (const auto& item : menu_) {
    if (item.id == id) return true;
  }
  return false;
}

void UiModel::AddLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(text);
  if (lines_.size() > kMaxLines) lines_.pop_front();  // the program removes the oldest itself; a bound all the same
  PublishLocked(Event({{"kind", "line"}, {"text", std::string(text)}}));
}

void UiModel::RemoveFirstLine() {
  std::lock_guard lock(mutex_);
  // One "shift" event stands for one line taken off the front, so an empty list must not send any.
  if (lines_.empty()) return;
  lines_.pop_front();
  PublishLocked(Event({{"kind", "shift"}}));
}

void UiModel::ClearLines() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  PublishLocked(Event({{"kind", "clear"}}));
}

void UiModel::SetShown(bool shown) {
  std::lock_guard lock(mutex_);
  // A repeated value sends nothing. Pages are not woken for it, and the bounded queue keeps its
  // room for real changes; SetTray and SetPort do the same.
  if (shown_ == shown) return;
  shown_ = shown;
  PublishLocked(Event({{"kind", "shown"}, {"shown", shown}}));
}

void UiModel::SetTray(int icon, std::string_view tip) {
  std::lock_guard lock(mutex_);
  if (trayIcon_ == icon && trayTip_ == tip) return;
  trayIcon_ = icon;
  trayTip_ = std::string(tip);
  PublishLocked(Event({{"kind", "tray"}, {"icon", icon}, {"tip", trayTip_}}));
}

void UiModel::SetPort(std::string_view port) {
  std::lock_guard lock(mutex_);
  if (port_ == port) return;
  port_ = std::string(port);
  PublishLocked(Event({{"kind", "port"}, {"port", port_}}));
}

void UiModel::SetTrayIconNames(std::map<int, std::string> names) {
  std::lock_guard lock(mutex_);
  trayIconNames_ = std::move(names);
  PublishLocked(StateLocked());
}

void UiModel::AddNotice(Notice notice) {
  std::lock_guard lock(mutex_);
  json data = {{"kind", "notice"}, {"id", notice.id}, {"caption", notice.caption}, {"text", notice.text},
               {"style", notice.style}};
  // The id is copied before the notice is moved into the map, as the moved object is not read
  // again.
  const std::uint32_t id = notice.id;
  // A notice whose id is known already takes the place of the old one.
  notices_.insert_or_assign(id, std::move(notice));
  PublishLocked(Event(std::move(data)));
  // Each notice dropped for the bound is closed on the page as well, so the page and the model
  // keep holding the same set.
  while (notices_.size() > kMaxNotices) {
    const std::uint32_t oldest = notices_.begin()->first;
    notices_.erase(notices_.begin());
    PublishLocked(Event({{"kind", "close"}, {"id", oldest}}));
  }
}

// Hands the removed notice to the caller, who can then see whether it was a message box. A second
// call for the same id gives nullopt and sends no event.
std::optional<UiModel::Notice> UiModel::RemoveNotice(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = notices_.find(id);
  if (it == notices_.end()) return std::nullopt;
  Notice notice = std::move(it->second);
  notices_.erase(it);
  PublishLocked(Event({{"kind", "close"}, {"id", id}}));
  return notice;
}

// Returns a copy, because a reference into the map could be left dangling as soon as the lock is
// released.
std::optional<UiModel::Notice> UiModel::FindNotice(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = notices_.find(id);
  if (it == notices_.end()) return std::nullopt;
  return it->second;
}

void UiModel::SetStatus(std::span<const std::uint8_t> rows) {
  std::lock_guard lock(mutex_);
  // A longer table is cut at kStatusBytes. A shorter one is compared and copied over the first n
  // bytes only, and the rest of status_ stays as it was.
  const std::size_t n = std::min(rows.size(), kStatusBytes);
  if (std::equal(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), status_.begin())) return;
  std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), status_.begin());
  PublishLocked(Event({{"kind", "status"}, {"rows", status_}}));
}

namespace {

// The fields keep the order of the request. An answer brings back bare texts without ids, so
// position is the only thing that ties a text to its field.
json DialogJson(std::uint32_t id, const DialogRequest& r) {
  json fields = json::array();
  for (const auto& f : r.fields) fields.push_back({{"id", f.controlId}, {"label", f.label}, {"maxChars", f.maxChars}});
  json data = {{"id", id},          {"resource", r.resource},     {"title", r.title},
               {"text", r.text},    {"fields", fields},           {"iconId", r.iconId},
               {"okLabel", r.okLabel}, {"cancelLabel", r.cancelLabel}, {"okMovesFocus", r.okMovesFocus},
               {"closeAfterMs", r.closeAfterMs}};
  // The key is present only for a dialog that has a check box; an id of 0 means it has none.
  if (r.checkBoxId != 0) data["checkBox"] = {{"id", r.checkBoxId}, {"label", r.checkBoxLabel}, {"checked", r.checked}};
  return data;
}

}  // namespace

void UiModel::SetWindowMenuBar(const MenuBar& bar) {
  std::lock_guard lock(mutex_);
  json popups = json::array();
  windowMenuIds_.clear();
  for (const auto& popup : bar.popups) {
    json items = json::array();
    for (const auto& item : popup.items) {
      items.push_back({{"id", item.id}, {"text", item.text}});
      // Items with id 0 are sent to the page but not remembered as commands, so
      // HasWindowMenuCommand refuses them.
      if (item.id != 0) windowMenuIds_.push_back(item.id);
    }
    popups.push_back({{"text", popup.text}, {"items", items}});
  }
  hasWindow_ = true;
  // Kept as finished JSON text, which StateLocked parses again when it builds a state.
  windowMenu_ = Event(popups);
  PublishLocked(StateLocked());
}

bool UiModel::HasWindowMenuCommand(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return id != 0 && std::find(windowMenuIds_.begin(), windowMenuIds_.end(), id) != windowMenuIds_.end();
}

void UiModel::SetMenuItemChecked(std::uint32_t id, bool checked) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(checked_.begin(), checked_.end(), id);
  // Leaves when the list already agrees with the wish. With checked_ holding 5, a call for (5,
  // true) stops here, while (5, false) goes on and erases it; so an id is in the list at most
  // once.
  if ((it != checked_.end()) == checked) return;
  if (checked) {
    checked_.push_back(id);
  } else {
    checked_.erase(it);
  }
  PublishLocked(Event({{"kind", "check"}, {"id", id}, {"checked", checked}}));
}

void UiModel::SetWindowShown(bool shown) {
  std::lock_guard lock(mutex_);
  // The first call passes even when the value equals the initial one, because it also tells the
  // page that there is a window at all.
  if (hasWindow_ && windowShown_ == shown) return;
  hasWindow_ = true;
  windowShown_ = shown;
  PublishLocked(Event({{"kind", "window"}, {"shown", shown}}));
}

void UiModel::SetScreenText(std::vector<std::string> lines) {
  std::lock_guard lock(mutex_);
  // Keeps the last kMaxLines lines. The cut has to come before the comparison: an unchanged screen
  // that is too long would otherwise differ from the stored, shortened one and be sent again at
  // each paint.
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxLines));
  if (lines == screen_) return;
  screen_ = std::move(lines);
  PublishLocked(Event({{"kind", "screen"}, {"lines", screen_}}));
}

void UiModel::SetDialog(std::uint32_t id, const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  dialogId_ = id;
  dialog_ = Event(DialogJson(id, request));
  // dialog_ is JSON already, so it is put into the event as it stands; passing it through Event as
  // a string would quote it.
  PublishLocked("{\"kind\":\"dialog\",\"dialog\":" + dialog_ + "}");
}

void UiModel::CloseDialog(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // An empty dialog_ means that none is open, while dialogId_ keeps its last value. A late close
  // for an older id must not take away the dialog that replaced it.
  if (dialog_.empty() || dialogId_ != id) return;
  dialog_.clear();
  PublishLocked(Event({{"kind", "dialog"}, {"dialog", nullptr}}));
}

void UiModel::ShowBanner(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  banner_ = Event({{"text", request.text}, {"iconId", request.iconId}});
  // Uses the steady clock, so setting the system time does not stretch or cut the banner. Nothing
  // is published when the time is up: the page is told the duration, and StateLocked leaves an
  // expired banner out.
  bannerUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.closeAfterMs);
  PublishLocked("{\"kind\":\"banner\",\"ms\":" + std::to_string(request.closeAfterMs) + ",\"banner\":" + banner_ +
                "}");
}

// Builds the one event that replaces all earlier ones; the caller holds mutex_. A new page, or one
// that missed events, learns everything from it, so whatever a small event can change has to
// appear here too.
std::string UiModel::StateLocked() const {
  json menu = json::array();
  for (const auto& item : menu_) menu.push_back({{"id", item.id}, {"text", item.text}});
  json notices = json::array();
  for (const auto& [id, n] : notices_) {
    notices.push_back({{"id", id}, {"caption", n.caption}, {"text", n.text}, {"style", n.style}});
  }
  json window = nullptr;
  if (hasWindow_) {
    // The test for empty is needed because parsing an empty text throws. It is empty when
    // SetWindowShown came before any menu bar.
    window = {{"menu", windowMenu_.empty() ? json::array() : json::parse(windowMenu_)},
              {"checked", checked_},
              {"shown", windowShown_},
              {"screen", screen_}};
  }
  json trayIcons = json::object();
  // JSON object keys are texts, so icon 3 is found under "3".
  for (const auto& [id, name] : trayIconNames_) trayIcons[std::to_string(id)] = name;
  json banner = nullptr;
  if (!banner_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bannerUntil_ - std::chrono::steady_clock::now());
    // Sends the time that is left, not the full time: a banner of 5000 ms seen by a page that
    // opens 2000 ms later goes out with 3000.
    if (left.count() > 0) banner = {{"banner", json::parse(banner_)}, {"ms", left.count()}};
  }
  return Event({{"kind", "state"},
                {"window", window},
                {"dialog", dialog_.empty() ? json(nullptr) : json::parse(dialog_)},
                {"banner", banner},
                {"menu", menu},
                {"menuDefault", menuDefault_},
                {"lines", lines_},
                {"shown", shown_},
                {"port", port_},
                {"tray", {{"icon", trayIcon_}, {"tip", trayTip_}}},
                {"trayIcons", trayIcons},
                {"notices", notices},
                {"rows", status_}});
}

// Sets *next to the number of the first event that the state does not contain yet. Both are taken
// under one lock, so a reader that goes on from there misses nothing and sees nothing twice. With
// firstEvent_ 40 and three events kept, it is 43.
std::string UiModel::State(std::uint64_t* next) const {
  std::lock_guard lock(mutex_);
  if (next) *next = firstEvent_ + events_.size();
  return StateLocked();
}

// Adds an event and wakes the waiting streams; the caller holds mutex_. The event at index i has
// the number firstEvent_ + i.
void UiModel::PublishLocked(std::string eventData) {
  eventBytes_ += eventData.size();
  events_.push_back(std::move(eventData));
  // The newest event stays even when it alone is over kMaxEventBytes, else it would be lost before
  // a stream could read it. Each one dropped at the front raises firstEvent_, so the numbers of
  // the others do not move and a cursor that fell behind can be recognised.
  while (events_.size() > 1 && (events_.size() > kMaxEvents || eventBytes_ > kMaxEventBytes)) {
    eventBytes_ -= events_.front().size();
    events_.pop_front();
    ++firstEvent_;
  }
  WakeLocked();
}

// Wakes both kinds of waiter: those on the condition variable, and those in poll(), which each
// have an eventfd in wakeFds_. The caller holds mutex_.
void UiModel::WakeLocked() {
  changed_.notify_all();
  const std::uint64_t one = 1;
  for (const int fd : wakeFds_) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // never blocks: the counter only grows
  }
}

std::size_t UiModel::KeptEventBytes() const {
  std::lock_guard lock(mutex_);
  return eventBytes_;
}

// Waits for events from *cursor on and returns them as event stream text, moving the cursor past
// them. An empty result means a timeout, a stop, a nudge or a peer that hung up, and the caller
// tells these apart by the flags and its own state.
std::string UiModel::Wait(std::uint64_t* cursor, std::chrono::milliseconds timeout, bool* stopped, int peer,
                          bool* gone) {
  std::unique_lock lock(mutex_);
  const auto next = [&] { return firstEvent_ + events_.size(); };
  // A nudge is noticed as a difference from the count at entry. It ends the wait without any text,
  // so that the caller looks at what changed outside the model.
  const std::uint64_t nudges = nudges_;
  const auto woken = [&] { return stopped_ || nudges_ != nudges || *cursor < next(); };
  if (gone) *gone = false;
  // Without a peer, or when no descriptor can be had, the wait falls back to the condition
  // variable; it still sees changes and the timeout, but not a peer that hangs up.
  const int wake = peer >= 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
  if (wake < 0) {
    changed_.wait_for(lock, timeout, woken);
  } else if (!woken()) {
    // One poll on the socket and on an event descriptor that every change
    // counts up: registered before the test above, so no change is missed.
    wakeFds_.push_back(wake);
    // The lock is given up during the poll, or no change could be published. From here on a
    // publisher reaches this thread by writing to wake.
    lock.unlock();
    pollfd fds[2] = {{peer, POLLRDHUP, 0}, {wake, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Rounded up, so the wait does not end before its time: 0.4 ms left becomes 1 and not 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const int n = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      // Only an interrupting signal starts another round, with the time left worked out anew so
      // that signals do not lengthen the wait.
      if (n >= 0 || errno != EINTR) break;
    }
    lock.lock();
    // Taken out under the lock and before the close below, so WakeLocked cannot write to a number
    // that is closed or already belongs to another file.
    std::erase(wakeFds_, wake);
    if (gone && (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) *gone = true;
  }
  if (wake >= 0) ::close(wake);
  *stopped = stopped_;
  // After a stop nothing more is handed out, even if events are still waiting.
  if (stopped_ || *cursor >= next()) return {};
  std::string out;
  // Some events this reader still needed have been dropped, so it gets the whole state. With the
  // cursor at 5 and firstEvent_ at 9, events 5 to 8 are gone; the state covers them and the later
  // ones, and the cursor goes to the end.
  if (*cursor < firstEvent_) {
    out = "data: " + StateLocked() + "\n\n";
  } else {
    // At most a batch at a time, so a slow page does not hold the lock long.
    for (std::uint64_t i = *cursor; i < next() && out.size() < 256 * 1024; ++i) {
      out += "data: " + events_[static_cast<std::size_t>(i - firstEvent_)] + "\n\n";
      *cursor = i;
    }
    // The loop leaves the cursor on the last event sent, and this moves it past that one: from
    // cursor 10 with next() at 13 it sends 10, 11 and 12 and ends at 13.
    ++*cursor;
    return out;
  }
  *cursor = next();
  return out;
}

void UiModel::Stop() {
  std::lock_guard lock(mutex_);
  // Stays set for good, so a Wait that begins after the stop returns at once as well.
  stopped_ = true;
  WakeLocked();
}

// Wakes all waiting streams without publishing anything; OpenStream uses it to make a replaced
// stream look at its slot.
void UiModel::Nudge() {
  std::lock_guard lock(mutex_);
  ++nudges_;
  WakeLocked();
}

// --- the service ---

// What the jobs posted to the main loop reach; they hold it weakly, so a job
// that runs after the service has gone does nothing.
struct UiCore {
  explicit UiCore(IUserInterface& ui) : inner(ui) {}
  IUserInterface& inner;
  UiModel model;
  std::mutex mutex;  // guards buttons, dialog and slots
  std::function<void(int)> buttons;
  // The wrapped interface returns no id for a message box, so the boxes are numbered here, from
  // the upper half of the range, to keep them apart from notice ids that count up from small
  // numbers.
  std::atomic<std::uint32_t> nextBox{0x80000000u};
  std::atomic<std::size_t> streams{0};  // open event streams (slots' size): a page is open while there is one

  // An open event stream's place; a newer stream may take it (replaced).
  struct StreamSlot {
    // Set under UiCore's mutex but read by the stream's thread without it, hence atomic.
    std::atomic<bool> replaced{false};
  };
  std::deque<std::shared_ptr<StreamSlot>> slots;  // oldest first; guarded by mutex

  // A new stream's slot: the oldest open stream gives up its own when all are taken.
  std::shared_ptr<StreamSlot> OpenStream(std::size_t maxStreams) {
    auto slot = std::make_shared<StreamSlot>();
    bool replaced = false;
    {
      std::lock_guard lock(mutex);
      // With a limit of 2 and the streams A and B open, a third one, C, marks A and leaves B and
      // C. A may run a little longer until it sees the mark, but it no longer counts.
      if (slots.size() >= maxStreams && !slots.empty()) {
        slots.front()->replaced = true;
        slots.pop_front();
        replaced = true;
      }
      slots.push_back(slot);
      streams = slots.size();
    }
    // Called after the mutex is released, so that it is not held while the model takes its own.
    if (replaced) model.Nudge();
    return slot;
  }
  // A stream ended: whether it was the last page's (its slot not taken over).
  bool CloseStream(const std::shared_ptr<StreamSlot>& slot) {
    std::lock_guard lock(mutex);
    const auto it = std::find(slots.begin(), slots.end(), slot);
    // A replaced stream is no longer in the list. Its end gives false and so does not cancel a
    // dialog that the newer page is showing.
    if (it == slots.end()) return false;
    slots.erase(it);
    streams = slots.size();
    return slots.empty();
  }

  // The dialog open on the page. Its handler is called on the main loop only;
  // a page's answer first claims it (so a second answer is refused), then
  // a job on the main loop answers it unless a newer dialog came first.
  struct PageDialog {
    std::uint32_t id = 0;
    DialogAnswerHandler onAnswer;
    // How many texts an accepted answer must bring.
    std::size_t fields = 0;
    bool claimed = false;
  };
  std::optional<PageDialog> dialog;
  std::uint32_t nextDialog = 1;

  // Main loop: the open dialog (if it is still id, or any when id is 0) ends with the answer.
  void EndDialog(std::uint32_t id, const DialogAnswer& answer) {
    // Takes the dialog out under the lock and calls its handler without it: the handler may open
    // the next dialog, which locks the same mutex. Does nothing when the id is no longer the open
    // one.
    std::optional<PageDialog> ended;
    {
      std::lock_guard lock(mutex);
      if (!dialog || (id != 0 && dialog->id != id)) return;
      ended = std::move(dialog);
      // A moved-from optional still counts as filled, so it has to be emptied explicitly.
      dialog.reset();
    }
    // The page hears of the close before the handler runs, so a dialog that the handler opens
    // comes after it in the event order.
    model.CloseDialog(ended->id);
    if (ended->onAnswer) ended->onAnswer(answer);
  }

  // A page's answer: whether it may be taken (the why when not).
  bool Claim(std::uint32_t id, const DialogAnswer& answer, std::string* why) {
    std::lock_guard lock(mutex);
    // Runs on an HTTP thread, where two pages may answer at once; under the lock only the first
    // finds claimed unset.
    if (!dialog || dialog->id != id || dialog->claimed) {
      *why = "no such dialog is open (answered already, or closed)";
      return false;
    }
    // A cancelled answer has no fields, so its count is not compared. A wrong count leaves the
    // dialog unclaimed, and the page can still send a proper answer.
    if (answer.accepted && answer.fields.size() != dialog->fields) {
      *why = "the answer must have " + std::to_string(dialog->fields) + " field(s)";
      return false;
    }
    dialog->claimed = true;
    return true;
  }
};

// The dialogs while a page is open: shown on the page, answered by it.
class PageDialogs final : public IDialogs {
 public:
  PageDialogs(std::shared_ptr<UiCore> core, IDialogs& inner) : core_(std::move(core)), inner_(inner) {}
  void OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) override {
    // With no page open nobody could answer there, so the program's own dialogs take the request.
    if (core_->streams == 0) return inner_.OpenDialog(owner, request, std::move(onAnswer));
    if (request.closeAfterMs > 0 && request.fields.empty() && request.okLabel.empty() && request.cancelLabel.empty()) {
      // A banner waits for nobody: shown for its time, answered at once.
      core_->model.ShowBanner(request);
      // The handler is called from within OpenDialog here, with accepted set, no fields and the
      // check box off, so the caller must be ready for an answer before this call returns.
      if (onAnswer) onAnswer(DialogAnswer{true, {}, false});
      return;
    }
    core_->EndDialog(0, DialogAnswer{});  // a newer dialog replaces the open one, which is cancelled first
    std::uint32_t id = 0;
    {
      std::lock_guard lock(core_->mutex);
      id = core_->nextDialog++;
      // 0 is skipped when the counter wraps, because EndDialog takes it to mean any dialog:
      // 0xFFFFFFFF is followed by 1.
      if (core_->nextDialog == 0) core_->nextDialog = 1;
      core_->dialog = UiCore::PageDialog{id, std::move(onAnswer), request.fields.size(), false};
    }
    // Shown only after it is stored in the core, so a quick answer from the page already finds the
    // dialog to claim.
    core_->model.SetDialog(id, request);
  }

 private:
  std::shared_ptr<UiCore> core_;
  IDialogs& inner_;
};

// The text windows: each paint passed on, and its lines kept for the page.
class PageTextWindows final : public ITextWindows {
 public:
  PageTextWindows(std::shared_ptr<UiCore> core, ITextWindows& inner) : core_(std::move(core)), inner_(inner) {}
  TextWindowSize Measure(WindowHandle window) override { return inner_.Measure(window); }
  void Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) override {
    // The paint has to come first, as LastPaint is then asked for the lines it produced.
    inner_.Repaint(window, paint);
    std::vector<std::string> lines;
    for (auto& line : inner_.LastPaint(window)) lines.push_back(std::move(line.text));
    core_->model.SetScreenText(std::move(lines));
  }
  std::vector<PaintedLine> LastPaint(WindowHandle window) override { return inner_.LastPaint(window); }

 private:
  std::shared_ptr<UiCore> core_;
  ITextWindows& inner_;
};

// The HTTP library's handling of one request, on a stream the front stage hands over.
class PageHttp final : public httplib::Server {
 public:
  // The library sends a streamed answer only while it takes itself to be
  // listening (it never is: the front stage listens).
  void SetRunning(bool running) { svr_sock_ = running ? kRunning : INVALID_SOCKET; }
  // Whether the connection stays open for another request.
  bool Serve(httplib::Stream& stream, bool closeAfter) {
    bool closed = false;
    const bool ok = process_request(stream, closeAfter, closed, nullptr);
    // Kept open only when the request went well, the library did not ask for a close and the
    // caller did not either.
    return ok && !closed && !closeAfter;
  }

 private:
  static constexpr socket_t kRunning = 0;  // a value only, never a descriptor of the library's
};

// Stands in for the program's interface. A call goes to the wrapped one first and then into the
// model; questions such as TrayIcon are answered by the wrapped one alone, while the port and the
// debug buttons are kept on this side only. The wrapped objects are held by reference and must
// outlive the server.
class WebUiServer : public IUiServer {
 public:
  WebUiServer(IUserInterface& inner, IWindowSystem& windows, UiServerOptions options)
      : core_(std::make_shared<UiCore>(inner)), windows_(windows), options_(std::move(options)) {
    // Built only when the program brought dialogs of its own to fall back on; otherwise Dialogs()
    // returns null. The text windows follow the same rule.
    if (options_.dialogs) dialogs_ = std::make_unique<PageDialogs>(core_, *options_.dialogs);
    if (options_.textWindows) textWindows_ = std::make_unique<PageTextWindows>(core_, *options_.textWindows);
  }
  // Stops before the members go, because the gate's callback uses this object and server_.
  ~WebUiServer() override { Stop(); }

  bool Start(std::string* error);

  // IUiServer
  std::string Address() const override { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string AddressFile() const override { return addressFile_; }
  void Stop() override;
  IDialogs* Dialogs() override { return dialogs_.get(); }
  ITextWindows* TextWindows() override { return textWindows_.get(); }

  // IUserInterface: passed on, and kept for the page.
  void ShowMessageBox(std::string_view caption, std::string_view text) override {
    core_->inner.ShowMessageBox(caption, text);
    // The last value marks a message box: it is known to the page only, so closing it there is not
    // passed on to the wrapped interface.
    core_->model.AddNotice({core_->nextBox++, std::string(caption), std::string(text), 0, true});
  }
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override {
    return ShowStyledNotice(caption, text, 0);
  }
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int style) override {
    const std::uint32_t id = core_->inner.ShowStyledNotice(caption, text, style);
    // Uses the id the wrapped interface gave, so a close from either side means the same notice.
    core_->model.AddNotice({id, std::string(caption), std::string(text), style, false});
    return id;
  }
  void CloseNotice(std::uint32_t id) override {
    core_->inner.CloseNotice(id);
    core_->model.RemoveNotice(id);
  }
  void ShowPort(std::string_view port) override { core_->model.SetPort(port); }
  void SetTrayIcon(int iconId, std::string_view tip) override {
    core_->inner.SetTrayIcon(iconId, tip);
    core_->model.SetTray(iconId, tip);
  }
  void RemoveTrayIcon() override {
    core_->inner.RemoveTrayIcon();
    // Icon 0 with an empty tip stands for no icon on the page.
    core_->model.SetTray(0, "");
  }
  int TrayIcon() const override { return core_->inner.TrayIcon(); }
  void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) override {
    core_->inner.SetTrayWindow(window, callbackMessage);
    // The window that gets the commands chosen through /menu; while it is 0, they are answered
    // with 503.
    trayWindow_ = window;
  }
  bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) override {
    return core_->inner.ShowPopupMenu(items, defaultId, placement);
  }
  void SetDebugWindowShown(bool shown) override {
    core_->inner.SetDebugWindowShown(shown);
    core_->model.SetShown(shown);
  }
  bool DebugWindowShown() const override { return core_->inner.DebugWindowShown(); }
  ScreenMetrics Screen() const override { return core_->inner.Screen(); }
  void DescribeTrayMenu(std::span<const PopupItem> items, std::uint32_t defaultId) override {
    core_->inner.DescribeTrayMenu(items, defaultId);
    std::vector<UiModel::MenuItem> menu;
    for (const auto& item : items) menu.push_back({item.id, std::string(item.text)});
    core_->model.SetMenu(std::move(menu), defaultId);
  }
  void DebugWindowLineAdded(std::string_view text) override {
    core_->inner.DebugWindowLineAdded(text);
    core_->model.AddLine(text);
  }
  void DebugWindowFirstLineRemoved() override {
    core_->inner.DebugWindowFirstLineRemoved();
    core_->model.RemoveFirstLine();
  }
  void DebugWindowCleared() override {
    core_->inner.DebugWindowCleared();
    core_->model.ClearLines();
  }
  void SetDebugWindowButtons(std::function<void(int)> onButton) override {
    std::lock_guard lock(core_->mutex);
    core_->buttons = std::move(onButton);
  }
  void ShowStatusTable(std::span<const std::uint8_t> rows) override {
    core_->inner.ShowStatusTable(rows);
    core_->model.SetStatus(rows);
  }
  void SetWindowMenuBar(std::uint32_t window, const MenuBar& bar) override {
    core_->inner.SetWindowMenuBar(window, bar);
    ownWindow_ = window;
    core_->model.SetWindowMenuBar(bar);
  }
  void SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) override {
    core_->inner.SetMenuItemChecked(window, id, checked);
    core_->model.SetMenuItemChecked(id, checked);
  }
  void SetWindowShown(std::uint32_t window, bool shown) override {
    core_->inner.SetWindowShown(window, shown);
    // Remembered here as well as in SetWindowMenuBar, so /window also works for a window that has
    // no menu bar.
    ownWindow_ = window;
    core_->model.SetWindowShown(shown);
  }

 private:
  bool Admitted(const httplib::Request& req, httplib::Response& res, bool changes) const;
  void Route();
  // The body's one number field, or nullopt (the answer is set).
  static std::optional<std::uint32_t> Field(const httplib::Request& req, httplib::Response& res, const char* name);

  std::shared_ptr<UiCore> core_;
  IWindowSystem& windows_;
  UiServerOptions options_;
  std::unique_ptr<PageDialogs> dialogs_;
  std::unique_ptr<PageTextWindows> textWindows_;
  std::atomic<std::uint32_t> ownWindow_{0};  // the window with the menu bar
  std::string secret_;
  std::string cookieName_;
  std::string addressFile_;
  std::atomic<std::uint32_t> trayWindow_{0};
  int port_ = 0;
  PageHttp server_;
  // Declared after server_ and so destroyed before it, which matters because its callback runs
  // requests on server_.
  std::unique_ptr<PageGate> gate_;
  std::once_flag stopped_;
};

// Decides whether a request may be served and writes the refusal itself, so a handler only has to
// return on false. The secret may come in the address, as on the first visit, or in the cookie set
// by that visit; with changes set, the header is needed in addition.
bool WebUiServer::Admitted(const httplib::Request& req, httplib::Response& res, bool changes) const {
  if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
    Refuse(res, 403, "only this machine may use the page");
    return false;
  }
  // The check below reads a single Host value, so a second header would go unnoticed.
  if (req.get_header_value_count("Host") > 1) {
    Refuse(res, 400, "a request names one Host");
    return false;
  }
  if (!IsLoopbackHost(req.get_header_value("Host"))) {
    Refuse(res, 403, "the Host header does not name this machine");
    return false;
  }
  const bool inAddress = req.has_param("s") && SameSecret(req.get_param_value("s"), secret_);
  const auto cookie = CookieValue(req.get_header_value("Cookie"), cookieName_);
  const bool inCookie = cookie && SameSecret(*cookie, secret_);
  if (!inAddress && !inCookie) {
    Refuse(res, 403, "the page's address with its secret is needed (see the address file)");
    return false;
  }
  if (changes && !SameSecret(req.get_header_value(std::string(kSecretHeader).c_str()), secret_)) {
    Refuse(res, 403, "a change needs the secret in its header");
    return false;
  }
  return true;
}

std::optional<std::uint32_t> WebUiServer::Field(const httplib::Request& req, httplib::Response& res,
                                                const char* name) {
  const json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  // {"id":12} gives 12, while -1, 1.5 and "12" are refused. The value is tested as 64 bits before
  // it is narrowed, so a large one cannot wrap to a valid id.
  if (!body.is_object() || !body.contains(name) || !body[name].is_number_unsigned() ||
      body[name].get<std::uint64_t>() > 0xFFFFFFFFu) {
    Refuse(res, 400, std::string("the body must be a JSON object with a number \"") + name + "\"");
    return std::nullopt;
  }
  return body[name].get<std::uint32_t>();
}

void WebUiServer::Route() {
  // The library's limit holds only for a body with its length given (413
  // when too large); a body sent in chunks, whose size nobody said, the
  // front stage refuses before any body is read (web_ui_gate.h).
  server_.set_payload_max_length(kMaxBody);
  server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, false)) return;
    // A visit by the full address leaves the cookie behind, so later requests, such as the event
    // stream, need no secret in theirs. It has no expiry and so ends with the browser's session.
    if (req.has_param("s")) {
      res.set_header("Set-Cookie", cookieName_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // The page carries the secret in its text, so it must not stay in a cache.
    res.set_header("Cache-Control", "no-store");
    // Whatever is not listed is blocked by default-src 'none'. connect-src 'self' is what lets the
    // page read /events and send its POST requests.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
                   "img-src 'self' data:");
    res.set_content(UiPageHtml(options_.programName, options_.title, options_.icon, secret_), "text/html; charset=utf-8");
  });
  server_.Get("/state", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, false)) return;
    res.set_header("Cache-Control", "no-store");
    res.set_content(core_->model.State(nullptr), "application/json");
  });
  server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, false)) return;
    // OpenStream adds a slot even for a limit of 0, so that case has to end here.
    if (options_.maxStreams == 0) return Refuse(res, 503, "the page has no event streams");
    auto core = core_;
    auto slot = core->OpenStream(options_.maxStreams);
    ServedConnection* connection = CurrentConnection();  // the stream's own, for as long as it runs
    if (connection) connection->BoundSending(kMaxStreamBacklog, kStreamStall);
    auto cursor = std::make_shared<std::uint64_t>(0);
    // The first block holds the state, and cursor is set to the event right after it. The retry
    // line makes the browser wait 2000 ms before it connects again.
    auto first = std::make_shared<std::string>("retry: 2000\ndata: " + core->model.State(cursor.get()) + "\n\n");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [core, slot, connection, cursor, first](std::size_t, httplib::DataSink& sink) {
          std::string text = std::move(*first);
          // The library calls this function again for each block. The text is cleared explicitly,
          // as a moved-from string may still hold something and the state would be sent twice.
          first->clear();
          const auto keepAlive = std::chrono::steady_clock::now() + kKeepAlive;
          while (text.empty()) {
            bool stopped = false;
            bool gone = false;
            // Can be negative once the time is up; the call below raises it to zero, so Wait then
            // only looks without sleeping.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive -
                                                                                   std::chrono::steady_clock::now());
            // The wait ends at a change or when the page hangs up, whichever comes first.
            text = core->model.Wait(cursor.get(), std::max<std::chrono::milliseconds>(left, {}), &stopped,
                                    connection ? connection->socket() : -1, &gone);
            // A stop ends the response properly through done().
            if (stopped) {
              sink.done();
              return false;
            }
            if (slot->replaced) {  // a newer page has its place: this one is told, so it does not come back
              const std::string replaced = "data: {\"kind\":\"replaced\"}\n\n";
              sink.write(replaced.data(), replaced.size());
              return false;
            }
            if (gone || (connection && connection->PeerGone())) return false;  // the page has gone
            // Sent only when the time ran out with nothing to tell. A nudge meant for another
            // stream also leaves the text empty, but then the loop simply waits again for the time
            // that is left.
            if (text.empty() && std::chrono::steady_clock::now() >= keepAlive) text = ": keep-alive\n\n";
          }
          if (!sink.write(text.data(), text.size())) {
            if (connection) connection->Drop();  // its reader stopped reading (or has gone)
            return false;
          }
          // Asks the library to call again for the next block.
          return true;
        },
        [this, slot](bool) {
          // The last page gone: its open dialog is cancelled, as without a page.
          if (core_->CloseStream(slot)) {
            // This runs on the connection's thread, but a dialog's handler belongs to the main
            // loop, so the cancelling is posted there.
            std::weak_ptr<UiCore> weak = core_;
            windows_.Post([weak] {
              // Looks again when the job runs: a page that was only reloaded has a new stream by
              // then, and its dialog stays open.
              if (auto core = weak.lock(); core && core->streams == 0) core->EndDialog(0, DialogAnswer{});
            });
          }
        });
  });

  // What changes the program: POST only, each a command notice or a job on the main loop.
  server_.Post("/menu", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    const auto id = Field(req, res, "id");
    if (!id) return;
    // Only a command of the menu last described is passed on, so a request cannot post some other
    // number to the window.
    if (!core_->model.HasMenuCommand(*id)) return Refuse(res, 404, "no such menu command");
    // Read once, so the window that is tested is also the one the command goes to.
    const std::uint32_t window = trayWindow_;
    if (window == 0 || !windows_.PostCommand(window, *id, 0)) return Refuse(res, 503, "the program takes no commands");
    res.set_content("{}", "application/json");
  });
  server_.Post("/debug", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    const auto id = Field(req, res, "button");
    if (!id) return;
    if (*id < 1 || *id > 3) return Refuse(res, 404, "no such button");
    std::weak_ptr<UiCore> weak = core_;
    // The answer below tells that the job is queued, not that the button has been handled.
    windows_.Post([weak, button = static_cast<int>(*id)] {
      if (auto core = weak.lock()) {
        std::function<void(int)> buttons;
        {
          std::lock_guard lock(core->mutex);
          // Copied under the lock and called without it, so a handler that sets new buttons does
          // not block on the same mutex.
          buttons = core->buttons;
        }
        if (buttons) buttons(button);
      }
    });
    res.set_content("{}", "application/json");
  });
  server_.Post("/notice", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    const auto id = Field(req, res, "id");
    if (!id) return;
    if (!core_->model.FindNotice(*id)) return Refuse(res, 404, "no such notice");
    std::weak_ptr<UiCore> weak = core_;
    windows_.Post([weak, id = *id] {
      if (auto core = weak.lock()) {
        // Two requests for one notice can both pass the check above; the removal here lets only
        // the first close it.
        const auto notice = core->model.RemoveNotice(id);
        if (notice && !notice->box) core->inner.CloseNotice(id);
      }
    });
    res.set_content("{}", "application/json");
  });
  // The program window's menu bar: the item's command, posted to the window.
  server_.Post("/window-menu", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    const auto id = Field(req, res, "id");
    if (!id) return;
    if (!core_->model.HasWindowMenuCommand(*id)) return Refuse(res, 404, "no such menu command");
    const std::uint32_t window = ownWindow_;
    if (window == 0 || !windows_.PostCommand(window, *id, 0)) return Refuse(res, 503, "the program takes no commands");
    res.set_content("{}", "application/json");
  });
  // Minimise (which the program may take as hiding) and restore: the system commands a window gets.
  server_.Post("/window", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    // Parsed here because Field accepts numbers only.
    const json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object() || !body.contains("shown") || !body["shown"].is_boolean()) {
      return Refuse(res, 400, "the body must be a JSON object with a boolean \"shown\"");
    }
    const std::uint32_t window = ownWindow_;
    // The model is not touched: the page sees the window change when the program itself calls
    // SetWindowShown.
    const std::uint32_t command = body["shown"].get<bool>() ? kSysRestore : kSysMinimise;
    if (window == 0 || windows_.PostWindowMessage(window, kSysCommandMessage, command, 0) != SendResult::kOk) {
      return Refuse(res, 503, "the program has no window");
    }
    res.set_content("{}", "application/json");
  });
  // A dialog's answer: the first wins, for the dialog open now only.
  server_.Post("/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Admitted(req, res, true)) return;
    std::uint32_t id = 0;
    const auto answer = ParseDialogAnswer(req.body, &id);
    if (!answer) {
      return Refuse(res, 400,
                    "the body must be a JSON object with a number \"id\", a boolean \"accepted\", "
                    "\"fields\" (short texts) and an optional boolean \"checked\"");
    }
    std::string why;
    // The claim is made before the answer goes out, so the page that comes second learns of it
    // with a 409 and does not take its answer as accepted.
    if (!core_->Claim(id, *answer, &why)) return Refuse(res, 409, why);
    std::weak_ptr<UiCore> weak = core_;
    windows_.Post([weak, id, answer = *answer] {
      if (auto core = weak.lock()) core->EndDialog(id, answer);
    });
    res.set_content("{}", "application/json");
  });
  // A GET on what only a POST may do: refused, nothing done.
  for (const char* path : {"/menu", "/debug", "/notice", "/window-menu", "/window", "/dialog"}) {
    server_.Get(path, [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Allow", "POST");
      Refuse(res, 405, "this changes the program: POST only");
    });
  }
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Refusals made by the handlers have their text already and keep it; this fills in only those
    // that the library made itself.
    if (res.body.empty()) {
      res.set_content(res.status == 413 ? "the request is too large\n"
                      : res.status == 404 ? "no such page\n"
                                          : "the request cannot be served\n",
                      "text/plain");
    }
  });
}

// Brings the server up in the order its parts need: secret, cookie name, routes, listening port,
// address file, and only then the threads. On false the reason is in *error, if given, and the
// object is fit only to be destroyed.
bool WebUiServer::Start(std::string* error) {
  secret_ = RandomSecret();
  if (secret_.empty()) {
    if (error) *error = "no random secret for the page (/dev/urandom)";
    return false;
  }
  core_->model.SetTrayIconNames(options_.trayIcons);
  cookieName_ = (options_.programName.empty() ? std::string("hestara") : options_.programName) + "_ui";
  Route();
  GateLimits limits;
  // With maxStreams at 8 the gate gets 12 workers.
  limits.workers = options_.maxStreams + kSpareWorkers;
  gate_ = std::make_unique<PageGate>(limits, secret_, cookieName_, [this](ServedConnection& connection, bool closeAfter) {
    return server_.Serve(connection, closeAfter);
  });
  std::string why;
  // A port outside 0 to 65535 does not reach Listen; -1 leads to the same failure. port_ takes
  // what Listen returns, and Address() is built from that.
  port_ = options_.port >= 0 && options_.port < 65536 ? gate_->Listen(options_.port, &why) : -1;
  if (port_ <= 0) {
    if (error) *error = "cannot listen on 127.0.0.1 port " + std::to_string(options_.port) + (why.empty() ? "" : " (" + why + ")");
    gate_.reset();
    return false;
  }
  if (!options_.addressDirectory.empty()) {
    // The directory "/run/x" and the program "abc" give "/run/x/abc-ui.url".
    addressFile_ = options_.addressDirectory + "/" +
                   (options_.programName.empty() ? std::string("hestara") : options_.programName) + "-ui.url";
    // Written after listening, as the address needs the port, and before the gate starts.
    if (!WritePrivateFile(addressFile_, Address() + "?s=" + secret_ + "\n")) {
      if (error) *error = "cannot write " + addressFile_;
      // Emptied so that Stop does not remove a file this server did not finish writing.
      addressFile_.clear();
      return false;
    }
  }
  // Set before the gate starts: an event stream served earlier would be taken by the library as
  // running on a stopped server.
  server_.SetRunning(true);
  gate_->Start();
  return true;
}

void WebUiServer::Stop() {
  // The destructor calls Stop again after an explicit one, and the steps must run once.
  std::call_once(stopped_, [this] {
    // Comes first, because a stream asleep in Wait would otherwise hold its worker for up to
    // kKeepAlive.
    core_->model.Stop();  // every stream ends its response
    server_.SetRunning(false);
    // There is no gate when Start failed early or was not called.
    if (gate_) gate_->Stop();
    if (!addressFile_.empty()) ::unlink(addressFile_.c_str());
  });
}

}  // namespace hestara::platform::posix

// The module's entry, looked up by name when a program starts its page
// (ui_server_loader.cpp): the server, or null with the reason in *error.
extern "C" hestara::platform::IUiServer* HestaraStartPageServer(hestara::platform::IUserInterface& inner,
                                                               hestara::platform::IWindowSystem& windows,
                                                               const hestara::platform::UiServerOptions& options,
                                                               std::string* error) {
  auto server = std::make_unique<hestara::platform::posix::WebUiServer>(inner, windows, options);
  // A failed start destroys the server here, with the reason already in *error.
  if (!server->Start(error)) return nullptr;
  // The caller owns the server from here on; StartUiServer puts it into a unique_ptr at once.
  return server.release();
}
