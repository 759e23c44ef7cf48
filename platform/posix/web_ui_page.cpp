// The page of the user-interface service (web_ui.cpp): its markup, style and
// script in one text built into the program, so it needs nothing from
// outside. It draws the state the event stream "/events" sends (first the
// whole state, then each change) and sends the user's commands by POST with
// the run's secret in a header.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace hestara::platform::posix {

namespace {

// UiPageHtml fills in the markers @TITLE@, @ICON@ and @SECRET@; one spelled differently here than
// there would stay in the page as it is. The raw string takes backslashes literally, so the
// escapes in the style and script reach the browser unchanged, and it ends at the first closing
// delimiter. In the script a "state" event empties the lists before it fills them, so a second one
// doubles nothing; the other kinds change one part. EventSource cannot add a header, so for
// "/events" the secret has to come from the cookie, where ScreenRequest in web_ui_gate.cpp looks
// for it.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
@ICON@<style>
*,*::before,*::after{box-sizing:border-box}
body{font:14px sans-serif;margin:0;background:#eef0f3;color:#111}
header{background:#1d3557;color:#fff;padding:8px 12px;display:flex;gap:8px 12px;align-items:center;flex-wrap:wrap}
header h1{font-size:16px;margin:0}
header .port{font-weight:bold}
header .tray{padding:2px 8px;border-radius:4px;background:#2f5f7f;color:#fff}
header .tray[data-state=receiving]{background:#1e6b62}
header .tray[data-state=transmitting]{background:#a83a1e}
header .tray[data-state=none]{background:#595959}
header .tray[data-state=timeout]{background:#8a4b12}
#menu{display:flex;flex-wrap:wrap;gap:4px;align-items:center}
#menu button.default{font-weight:bold}
#menu .sep{color:#fff}
#pageStatus{flex-basis:100%;min-height:1em}
#pageStatus:empty{display:none}
button:disabled,input:disabled{cursor:not-allowed}
main{display:flex;gap:12px;padding:8px;flex-wrap:wrap;align-items:flex-start}
section{background:#fff;border:1px solid #ccd;border-radius:4px;padding:8px;max-width:100%;min-width:0}
h2{font-size:15px;margin:0 0 6px}
#debug[hidden]{display:none}
#lines{width:36em;max-width:100%;height:26em;overflow:auto;border:1px solid #999;font:12px monospace;margin:0;padding:2px;list-style:none;white-space:pre}
#lines li.sel{background:#cde}
.buttons{margin-top:6px;display:flex;gap:6px;justify-content:flex-end}
#notices .notice{border:1px solid #999;border-radius:4px;padding:6px;margin-bottom:6px;max-width:min(30em,100%)}
#noNotices{color:#333;margin:0}
.notice .caption{font-weight:bold}
.notice .head{font-weight:bold}
.notice[data-style="16"] .icon::before{content:"\26D4  "}
.notice[data-style="64"] .icon::before{content:"\2139  "}
.notice .text{white-space:pre-wrap;margin:4px 0}
table{border-collapse:collapse;font:11px monospace}
td,th{border:1px solid #ccc;width:2.6em;height:1.6em;text-align:center;padding:0}
td.on{background:#ffd166}
td.off{color:#595959}
#gridBox{overflow-x:auto;max-width:100%}
#window[hidden],#hiddenNote[hidden],#dialog[hidden],#banner[hidden],#confirm[hidden]{display:none}
#menubar{position:relative;display:flex;flex-wrap:wrap;gap:2px;border-bottom:1px solid #ccd;margin-bottom:4px}
#menubar .top{background:none;border:none;padding:3px 8px;font:inherit}
#menubar .top[aria-expanded=true]{background:#cde}
#menubar ul{position:absolute;top:100%;margin:0;padding:2px 0;list-style:none;background:#fff;border:1px solid #888;box-shadow:2px 2px 6px #0004;z-index:5;min-width:12em}
#menubar li button{display:block;width:100%;text-align:left;background:none;border:none;padding:2px 8px 2px 20px;font:inherit;position:relative}
#menubar li button:hover,#menubar li button:focus{background:#cde}
#menubar li button[aria-checked=true]::before{content:"\2713";position:absolute;left:5px}
#menubar li hr{margin:2px 0;border:none;border-top:1px solid #ccc}
#screen{width:40em;max-width:100%;min-height:20em;border:1px solid #999;font:12px monospace;margin:0;padding:2px;white-space:pre;overflow-x:auto;background:#fff}
.overlay{position:fixed;inset:0;background:#0005;display:flex;align-items:center;justify-content:center;z-index:10;padding:8px}
.overlay form,.overlay .box{background:#f4f4f4;border:1px solid #555;border-radius:4px;padding:12px;min-width:min(20em,100%);max-width:32em}
.overlay input[type=text]{max-width:100%}
.overlay h3{margin:0 0 8px;font-size:15px}
.overlay label{display:block;margin:6px 0}
.overlay .warn{white-space:pre-wrap}
</style></head>
<body>
<header><h1 id="title">@TITLE@</h1>
<span id="port" class="port">No port open</span>
<span id="tray" class="tray" data-state="none" title="">No tray icon</span>
<nav id="menu" aria-label="Tray menu"></nav>
<span id="link">Connecting…</span>
<div id="pageStatus" role="status" aria-live="polite"></div></header>
<main>
<section id="window" hidden aria-label="@TITLE@"><h2>@TITLE@ <button id="minimise" aria-label="Minimise" title="Minimise (hides the window)">_</button></h2>
<nav id="menubar" aria-label="Menu bar"></nav>
<pre id="screen" aria-label="Screen text"></pre></section>
<section id="hiddenNote" hidden><h2>@TITLE@</h2><p>The window is hidden: while it is, the bridge writes no "Comms.log".</p>
<button id="restore">Show the window</button></section>
<section id="debug" hidden aria-label="Hestara(TM) Debug Output"><h2>Hestara(TM) Debug Output</h2>
<ul id="lines"></ul>
<div class="buttons"><button id="clear">Clear Log Window</button><button id="ok">OK</button><button id="cancel">Cancel</button></div></section>
<section aria-labelledby="noticesHead"><h2 id="noticesHead">Notices</h2><p id="noNotices">No notices</p><div id="notices"></div></section>
<section aria-labelledby="gridHead"><h2 id="gridHead">Device status</h2><div id="gridBox"><table id="grid"></table></div></section>
</main>
<div id="confirm" class="overlay" hidden><div class="box" role="alertdialog" aria-label="Hide the window">
<p>A hidden bridge writes no "Comms.log" until its window is shown again. Hide it?</p>
<div class="buttons"><button id="confirmHide">Hide</button><button id="confirmKeep">Keep it shown</button></div></div></div>
<div id="banner" class="overlay" hidden><div class="box" role="status"><p id="bannerText"></p></div></div>
<div id="dialog" class="overlay" hidden></div>
<script>
"use strict";
const secret = "@SECRET@";
const $ = (id) => document.getElementById(id);
let trayNames = {};
const letters = "ABCDEFGHIJKLMNOP";
let state = null;

function post(path, body) {
  return fetch(path, {method: "POST", headers: {"Content-Type": "application/json", "X-Hestara-Secret": secret},
                      body: JSON.stringify(body), credentials: "same-origin"});
}
// The tray's state in words.
const trayWords = {idle: "Idle", receiving: "Receiving", transmitting: "Sending", timeout: "Receive time-out"};
function drawTray(t) {
  const el = $("tray");
  const name = trayNames[t.icon];
  el.dataset.state = name || "none";
  el.textContent = t.icon ? (trayWords[name] || "Icon " + t.icon) : "No tray icon";
  el.title = t.tip;
  el.setAttribute("aria-label", "Tray: " + el.textContent);
}
function say(text) { $("pageStatus").textContent = text; }
// What the page says of a pick that shows nothing of its own.
function pickedSaying(text) {
  if (/help/i.test(text)) return "Help: the bridge opens the help file.";
  if (/launch/i.test(text)) return text + ": the bridge starts the Hestara program unless it is running.";
  return "";
}
function drawMenu() {
  const nav = $("menu");
  nav.textContent = "";
  for (const item of state.menu) {
    if (item.id === 0) {
      const s = document.createElement("span"); s.className = "sep"; s.setAttribute("aria-hidden", "true");
      s.textContent = "|"; nav.append(s); continue;
    }
    const b = document.createElement("button");
    const text = item.text.replace(/&(.)/g, "$1");
    b.textContent = text;
    b.dataset.id = item.id;
    if (item.id === state.menuDefault) b.className = "default";
    b.onclick = () => { say(pickedSaying(text)); post("/menu", {id: item.id}); };
    nav.append(b);
  }
}
function addLine(text) {
  const li = document.createElement("li");
  li.textContent = text;
  const list = $("lines");
  const old = list.querySelector("li.sel");
  if (old) old.className = "";
  li.className = "sel";
  list.append(li);
  list.scrollTop = list.scrollHeight;
}
function drawNoNotices() { $("noNotices").hidden = $("notices").childElementCount > 0; }
function drawNotice(n) {
  const d = document.createElement("div");
  d.className = "notice";
  d.dataset.id = n.id;
  d.dataset.style = n.style;
  d.setAttribute("role", "alertdialog");
  // The icon apart from the caption, so the notice is named by its caption alone.
  const head = document.createElement("div"); head.className = "head";
  const icon = document.createElement("span"); icon.className = "icon"; icon.setAttribute("aria-hidden", "true");
  const c = document.createElement("span"); c.className = "caption"; c.textContent = n.caption;
  c.id = "notice" + n.id + "caption";
  head.append(icon, c);
  const t = document.createElement("div"); t.className = "text"; t.textContent = n.text;
  t.id = "notice" + n.id + "text";
  d.setAttribute("aria-labelledby", c.id); d.setAttribute("aria-describedby", t.id);
  const b = document.createElement("button"); b.textContent = "OK";
  b.onclick = () => post("/notice", {id: n.id});
  d.append(head, t, b);
  $("notices").append(d);
  drawNoNotices();
}
function drawGrid(rows) {
  const g = $("grid");
  if (!g.rows.length) {
    const head = g.insertRow();
    head.append(document.createElement("th"));
    for (let u = 1; u <= 16; u++) { const th = document.createElement("th"); th.textContent = u; head.append(th); }
    for (let h = 0; h < 16; h++) {
      const r = g.insertRow();
      const th = document.createElement("th"); th.textContent = letters[h]; r.append(th);
      for (let u = 0; u < 16; u++) r.insertCell().id = "c" + letters[h] + (u + 1);
    }
  }
  for (let i = 0; i < 256; i++) {
    const cell = $("c" + letters[i >> 4] + ((i & 15) + 1));
    const level = rows[i], appliance = rows[256 + i];
    const on = level !== 0 || appliance !== 0;
    cell.className = on ? "on" : "off";
    cell.textContent = level === 255 ? "on" : level === 254 ? "~" : (level ? String(level) : (appliance ? "on" : "·"));
    cell.title = letters[i >> 4] + ((i & 15) + 1) + ": level " + level + ", " + (appliance ? "on" : "off");
  }
}
const plain = (t) => t.replace(/&(.)/g, "$1");
const accessKey = (t) => { const m = /&(.)/.exec(t); return m ? m[1].toLowerCase() : ""; };
let checked = new Set();
let openMenu = null;
function closeMenu(focusTop) {
  if (!openMenu) return;
  const top = openMenu.button;
  openMenu.list.remove(); top.setAttribute("aria-expanded", "false"); openMenu = null;
  if (focusTop) top.focus();
}
// Keys in an open menu: up and down move among its items, left and right
// open the neighbouring menu, Escape closes it, Enter picks (the item's click).
function menuKeys(ev) {
  if (!openMenu) return;
  const items = [...openMenu.list.querySelectorAll("button")];
  const tops = [...$("menubar").querySelectorAll(".top")];
  const at = items.indexOf(document.activeElement);
  const move = {ArrowDown: 1, ArrowUp: -1}[ev.key];
  if (move) {
    ev.preventDefault();
    items[(at + move + items.length) % items.length].focus();
  } else if (ev.key === "ArrowRight" || ev.key === "ArrowLeft") {
    ev.preventDefault();
    const next = tops[(tops.indexOf(openMenu.button) + (ev.key === "ArrowRight" ? 1 : -1) + tops.length) % tops.length];
    closeMenu(); next.click();
  } else if (ev.key === "Escape") {
    ev.preventDefault(); ev.stopPropagation(); closeMenu(true);
  } else if (ev.key === "Tab") {
    closeMenu();
  }
}
function drawMenuBar(w) {
  const bar = $("menubar");
  bar.textContent = "";
  for (const popup of w.menu) {
    const top = document.createElement("button");
    top.className = "top"; top.textContent = plain(popup.text); top.accessKey = accessKey(popup.text);
    top.setAttribute("aria-haspopup", "menu"); top.setAttribute("aria-expanded", "false");
    top.onkeydown = (ev) => {
      if (ev.key === "ArrowDown" && !(openMenu && openMenu.button === top)) { ev.preventDefault(); top.click(); }
    };
    top.onclick = () => {
      const again = openMenu && openMenu.button === top;
      closeMenu();
      if (again) return;
      const list = document.createElement("ul");
      list.setAttribute("role", "menu"); list.setAttribute("aria-label", plain(popup.text));
      list.style.left = top.offsetLeft + "px";
      for (const item of popup.items) {
        const li = document.createElement("li");
        li.setAttribute("role", "none");
        if (item.id === 0) { li.append(document.createElement("hr")); list.append(li); continue; }
        const b = document.createElement("button");
        b.setAttribute("role", "menuitemcheckbox");
        b.setAttribute("aria-checked", checked.has(item.id) ? "true" : "false");
        b.dataset.id = item.id;
        b.textContent = plain(item.text);
        b.onclick = () => { closeMenu(); post("/window-menu", {id: item.id}); };
        li.append(b); list.append(li);
      }
      list.onkeydown = menuKeys;
      bar.append(list);
      // Kept on the screen where it is narrow.
      const over = list.getBoundingClientRect().right - document.documentElement.clientWidth + 4;
      if (over > 0) list.style.left = Math.max(0, top.offsetLeft - over) + "px";
      top.setAttribute("aria-expanded", "true");
      openMenu = {button: top, list};
      const first = list.querySelector("button");
      if (first) first.focus();
    };
    bar.append(top);
  }
}
function setCheck(id, on) {
  if (on) checked.add(id); else checked.delete(id);
  const b = $("menubar").querySelector('[data-id="' + id + '"]');
  if (b) b.setAttribute("aria-checked", on ? "true" : "false");
}
function drawWindowShown(shown) {
  $("window").hidden = !shown;
  $("hiddenNote").hidden = shown;
  if (!shown) closeMenu();
}
function drawScreen(lines) { $("screen").textContent = lines.join("\n"); }
let bannerTimer = 0;
function drawBanner(b, ms) {
  clearTimeout(bannerTimer);
  $("bannerText").textContent = b.text;
  $("banner").hidden = false;
  bannerTimer = setTimeout(() => { $("banner").hidden = true; }, ms);
}
function drawDialog(d) {
  const host = $("dialog");
  host.textContent = "";
  host.hidden = !d;
  if (!d) return;
  const form = document.createElement("form");
  form.setAttribute("role", "dialog"); form.setAttribute("aria-modal", "true");
  form.setAttribute("aria-label", d.title || d.resource);
  form.dataset.id = d.id;
  const h = document.createElement("h3"); h.textContent = d.title; form.append(h);
  if (d.text) { const p = document.createElement("p"); p.className = "warn"; p.textContent = d.text; form.append(p); }
  const inputs = [];
  for (const f of d.fields) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "text"; input.maxLength = f.maxChars || 255; input.dataset.control = f.id;
    input.accessKey = accessKey(f.label);
    if (f.maxChars) input.size = Math.max(f.maxChars + 2, 4);
    if (!/[A-Za-z]/.test(f.label) && d.text && d.fields.length === 1) {
      // A unit after the field ("%"): the field is named by the dialog's text.
      input.setAttribute("aria-label", d.text);
      label.append(input, " " + plain(f.label));
    } else {
      label.append(plain(f.label) + " ", input);
    }
    form.append(label); inputs.push(input);
  }
  let box = null;
  if (d.checkBox) {
    const label = document.createElement("label");
    box = document.createElement("input"); box.type = "checkbox"; box.checked = d.checkBox.checked;
    label.append(box, " " + plain(d.checkBox.label));
    form.append(label);
  }
  let done = false;
  const answer = (accepted) => {
    if (done) return;
    done = true;
    post("/dialog", {id: d.id, accepted, fields: accepted ? inputs.map((i) => i.value) : [],
                     checked: box ? box.checked : false});
  };
  const buttons = document.createElement("div"); buttons.className = "buttons";
  if (d.okLabel) {
    const ok = document.createElement("button"); ok.type = "submit"; ok.textContent = plain(d.okLabel);
    ok.accessKey = accessKey(d.okLabel); buttons.append(ok);
  }
  // Every form can be cancelled, as Escape does, also where the program's
  // own dialog has no Cancel button.
  if (d.okLabel || d.cancelLabel) {
    const label = d.cancelLabel || "Cancel";
    const c = document.createElement("button"); c.type = "button"; c.textContent = plain(label);
    c.accessKey = accessKey(label); c.onclick = () => answer(false); buttons.append(c);
  }
  form.append(buttons);
  form.onsubmit = (ev) => {
    ev.preventDefault();
    const at = inputs.indexOf(document.activeElement);
    // OK on a field that is not the last moves on to the next one.
    if (d.okMovesFocus && at >= 0 && at < inputs.length - 1) { inputs[at + 1].focus(); return; }
    answer(true);
  };
  form.onkeydown = (ev) => { if (ev.key === "Escape") { ev.preventDefault(); answer(false); } };
  host.append(form);
  (inputs[0] || form.querySelector("button") || form).focus();
}
$("minimise").onclick = () => { $("confirm").hidden = false; $("confirmHide").focus(); };
$("confirmKeep").onclick = () => { $("confirm").hidden = true; };
$("confirmHide").onclick = () => { $("confirm").hidden = true; post("/window", {shown: false}); };
$("restore").onclick = () => post("/window", {shown: true});
document.addEventListener("click", (ev) => { if (openMenu && !$("menubar").contains(ev.target)) closeMenu(); });
function drawPort(port) { $("port").textContent = port ? "Port " + port : "No port open"; }
function apply(e) {
  switch (e.kind) {
    case "state":
      state = e;
      trayNames = e.trayIcons || {};
      if (e.window) {
        checked = new Set(e.window.checked);
        drawMenuBar(e.window); drawWindowShown(e.window.shown); drawScreen(e.window.screen);
      } else {
        $("window").hidden = true; $("hiddenNote").hidden = true;
      }
      drawDialog(e.dialog);
      if (e.banner) drawBanner(e.banner.banner, e.banner.ms);
      drawPort(e.port); drawTray(e.tray); drawMenu();
      $("lines").textContent = ""; e.lines.forEach(addLine);
      $("debug").hidden = !e.shown;
      $("notices").textContent = ""; e.notices.forEach(drawNotice); drawNoNotices();
      drawGrid(e.rows);
      break;
    case "line": addLine(e.text); break;
    case "shift": { const f = $("lines").firstElementChild; if (f) f.remove(); break; }
    case "clear": $("lines").textContent = ""; break;
    case "shown": $("debug").hidden = !e.shown; break;
    case "tray": drawTray(e); break;
    case "port": drawPort(e.port); break;
    case "notice": drawNotice(e); break;
    case "close": {
      const n = $("notices").querySelector('[data-id="' + e.id + '"]');
      if (n) n.remove();
      drawNoNotices();
      break;
    }
    case "status": drawGrid(e.rows); break;
    case "check": setCheck(e.id, e.checked); break;
    case "window": drawWindowShown(e.shown); break;
    case "screen": drawScreen(e.lines); break;
    case "dialog": drawDialog(e.dialog); break;
    case "banner": drawBanner(e.banner, e.ms); break;
    case "replaced": events.close(); $("link").textContent = "not following: a newer page took this one's place (reload to follow here)"; break;
  }
}
$("ok").onclick = () => post("/debug", {button: 1});
$("cancel").onclick = () => post("/debug", {button: 2});
$("clear").onclick = () => post("/debug", {button: 3});
document.addEventListener("keydown", (ev) => {
  if (ev.key !== "Escape") return;
  if (openMenu) { closeMenu(true); return; }
  if ($("dialog").hidden && !$("debug").hidden) post("/debug", {button: 2});
});
// Once the bridge has gone nothing on the page can reach it.
function setLive(live) {
  document.body.dataset.ended = live ? "false" : "true";
  for (const c of document.querySelectorAll("button, input")) c.disabled = !live;
  if (!live) closeMenu();
}
const events = new EventSource("/events");
events.onopen = () => { $("link").textContent = "Connected"; setLive(true); };
events.onerror = () => { $("link").textContent = "Not connected: the bridge has ended or cannot be reached"; setLive(false); };
events.onmessage = (m) => apply(JSON.parse(m.data));
</script></body></html>
)PAGE";

// Changes text in place and leaves it alone when what does not occur. what must not be empty: an
// empty text is found at any position, so the loop would not end. with must not be a view into
// text itself, because the replacement moves or overwrites the characters it would be reading. The
// match is exact, case included, and nothing is escaped here: the caller passes with in the form
// that its place in the page needs.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains what is not
  // replaced again and the loop ends. For example, with "@T@" replaced by "xy" in "a@T@b@T@", the
  // first match is at 1 and gives "axyb@T@"; the search resumes at 3, finds the next at 4 and
  // gives "axybxy"; it then starts at 6, the end, and finds nothing.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    // The two lengths may differ, so what stands behind the match shifts. That is why the next
    // position is worked out from with.size() and not from what.size().
    text.replace(pos, what.size(), with);
  }
}

// Writes four digits for three bytes, with = filling up the last group, which is the form a base64
// data address takes. The output has no line breaks, and its length is a multiple of 4: "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". Empty input gives an empty string. The
// bytes may hold zeros, as an icon's do, because the length comes from the view and not from a
// terminator.
std::string Base64(std::string_view bytes) {
  // A digit's place in this text is its value from 0 to 63, and the browser decodes by the same
  // order, so the order must not change. The array also holds a terminating zero at 64, which the
  // mask & 63 below never reaches.
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // One round takes one group of three bytes. The last group may be short, and i then steps past
  // the end, which the loop's test allows for.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // How many real bytes the group has, from 1 to 3: an input of 7 bytes gives groups of 3, 3 and
    // 1. It is never 0, because the loop runs only while i is below the size.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The group is packed into 24 bits with the first byte on top. Missing bytes count as 0, so
      // the real ones keep their places: a lone "M", 0x4D, gives 0x4D0000. The unsigned cast is
      // needed where char is signed: a byte such as 0xFF would otherwise widen to 0xFFFFFFFF, and
      // the OR would overwrite the bytes packed before it.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // Takes six bits at a time from the top, with shifts of 18, 12, 6 and 0. n bytes need n + 1
    // digits, hence k <= n and not k < n: one byte has 8 bits, which spill over into a second
    // digit. For "M" with v = 0x4D0000, k = 0 gives 19, which is T, k = 1 gives 16, which is Q,
    // and the other two places become =. A full group has n = 3, so it gets no filling.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Makes plain text fit for an element's content or for an attribute in double quotes. It goes
// through the input once and writes to a separate string, so the ampersands it adds are not
// escaped in turn. Call it once per value: a second pass would escape those ampersands, and the
// reader would see the entity's letters. The three characters A<B come out as six, with a
// four-character entity in the middle.
std::string HtmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Needed because the title also stands inside an aria-label attribute, where a bare double
      // quote would end the value early. The single quote is left as it is, so a value from here
      // must not be put into an attribute written with single quotes.
      case '"': out += "&quot;"; break;
      // Bytes of a multi-byte UTF-8 character also come this way unchanged. Going byte by byte
      // cannot split one, since its bytes are all above 127 and match none of the cases; the page
      // itself declares utf-8.
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Copies the built-in page and fills its markers one after another. Each pass searches the whole
// text, including what earlier passes put in, so a value must not contain a marker that is filled
// later: a title with the icon's marker in it would have that replaced too. The icon's base64
// digits cannot contain an @, and the secret goes in last, so nothing searches it afterwards.
// Empty names and an empty icon are allowed and have their replacements below; icon is expected to
// be the raw bytes of an .ico file.
std::string UiPageHtml(std::string_view programName, std::string_view title, std::string_view icon,
                       std::string_view secret) {
  // The icon travels inside the page, so showing it needs no further request. It grows by a third
  // on the way: 1150 bytes make 384 groups and so 1536 digits. An empty icon leaves this string
  // empty, which the icon's marker below tests to choose a blank data address instead.
  const std::string iconDataUrl = icon.empty() ? std::string() : "data:image/x-icon;base64," + Base64(icon);
  // All are the program's own (names, a title of its string table, a data
  // address and hex digits): only the title is escaped, as any text.
  std::string page(kPage);
  ReplaceAll(page, "@PROGRAM@", programName.empty() ? std::string_view("Hestara") : programName);
  // The first text that is not empty wins: title, then programName, then the built-in name, so the
  // page and its headings are never left without one. Escaping comes after that choice and before
  // the insertion, because the marker stands in element text as well as in a quoted attribute, and
  // HtmlText suits both. Escaping the finished page instead would break its own markup.
  ReplaceAll(page, "@TITLE@", HtmlText(title.empty() ? (programName.empty() ? "Hestara" : programName) : title));
  // Always an icon of its own, so the browser never asks for one.
  ReplaceAll(page, "@ICON@",
             "<link rel=\"icon\" href=\"" + (iconDataUrl.empty() ? std::string("data:,") : iconDataUrl) + "\">\n");
  // This lands inside a double-quoted string of the script, where a browser does not decode HTML
  // entities, so HtmlText would change the value instead of protecting it. The secret therefore
  // has to be free of quotes, backslashes and line breaks, which hex digits are. The script's post
  // function sends it back in the X-Hestara-Secret header, so it must arrive here character for
  // character as the receiver will compare it.
  ReplaceAll(page, "@SECRET@", secret);
  // The finished text contains the run's secret, so whoever holds this string holds the secret
  // too; the caller must send it only in answer to a request that has already shown it.
  return page;
}

}  // namespace hestara::platform::posix
