// The page of the user-interface service (web_ui.cpp): its markup, style and
// script in one text built into the program, so it needs nothing from
// outside. It draws the state the event stream "/events" sends (first the
// whole state, then each change) and sends the user's commands by POST with
// the run's secret in a header.
#include <string>
#include <string_view>

namespace hestara::platform::posix {

namespace {

constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@PROGRAM@</title>
<style>
body{font:14px sans-serif;margin:0;background:#eef0f3;color:#111}
header{background:#1d3557;color:#fff;padding:8px 12px;display:flex;gap:12px;align-items:center;flex-wrap:wrap}
header .tray{padding:2px 8px;border-radius:4px;background:#457b9d}
header .tray[data-state=receiving]{background:#2a9d8f}
header .tray[data-state=transmitting]{background:#e76f51}
header .tray[data-state=none]{background:#666}
#menu button{margin-right:4px}
#menu button.default{font-weight:bold}
main{display:flex;gap:12px;padding:12px;flex-wrap:wrap;align-items:flex-start}
section{background:#fff;border:1px solid #ccd;border-radius:4px;padding:8px}
h2{font-size:15px;margin:0 0 6px}
#debug[hidden]{display:none}
#lines{width:36em;height:26em;overflow-y:scroll;border:1px solid #999;font:12px monospace;margin:0;padding:2px;list-style:none;white-space:pre}
#lines li.sel{background:#cde}
.buttons{margin-top:6px;display:flex;gap:6px;justify-content:flex-end}
#notices .notice{border:1px solid #999;border-radius:4px;padding:6px;margin-bottom:6px;max-width:30em}
.notice .caption{font-weight:bold}
.notice[data-style="16"] .caption::before{content:"\26D4  "}
.notice[data-style="64"] .caption::before{content:"\2139  "}
.notice .text{white-space:pre-wrap;margin:4px 0}
table{border-collapse:collapse;font:11px monospace}
td,th{border:1px solid #ccc;width:2.6em;height:1.6em;text-align:center;padding:0}
td.on{background:#ffd166}
td.off{color:#888}
</style></head>
<body>
<header><strong>@PROGRAM@</strong>
<span id="tray" class="tray" data-state="none" title="">no tray icon</span>
<nav id="menu" aria-label="Tray menu"></nav>
<span id="link">connecting…</span></header>
<main>
<section id="debug" hidden aria-label="Hestara(TM) Debug Output"><h2>Hestara(TM) Debug Output</h2>
<ul id="lines"></ul>
<div class="buttons"><button id="clear">Clear Log Window</button><button id="ok">OK</button><button id="cancel">Cancel</button></div></section>
<section><h2>Notices</h2><div id="notices"></div></section>
<section><h2>Device status</h2><table id="grid"></table></section>
</main>
<script>
"use strict";
const secret = "@SECRET@";
const $ = (id) => document.getElementById(id);
const trayNames = {3: "idle", 203: "receiving", 204: "transmitting"};
const letters = "ABCDEFGHIJKLMNOP";
let state = null;

function post(path, body) {
  return fetch(path, {method: "POST", headers: {"Content-Type": "application/json", "X-Hestara-Secret": secret},
                      body: JSON.stringify(body), credentials: "same-origin"});
}
function drawTray(t) {
  const el = $("tray");
  el.dataset.state = trayNames[t.icon] || "none";
  el.textContent = t.icon ? "tray: " + (trayNames[t.icon] || t.icon) : "no tray icon";
  el.title = t.tip;
}
function drawMenu() {
  const nav = $("menu");
  nav.textContent = "";
  for (const item of state.menu) {
    if (item.id === 0) { nav.append(" | "); continue; }
    const b = document.createElement("button");
    b.textContent = item.text.replace(/&(.)/g, "$1");
    b.dataset.id = item.id;
    if (item.id === state.menuDefault) b.className = "default";
    b.onclick = () => post("/menu", {id: item.id});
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
function drawNotice(n) {
  const d = document.createElement("div");
  d.className = "notice";
  d.dataset.id = n.id;
  d.dataset.style = n.style;
  d.setAttribute("role", "alertdialog");
  const c = document.createElement("div"); c.className = "caption"; c.textContent = n.caption;
  const t = document.createElement("div"); t.className = "text"; t.textContent = n.text;
  const b = document.createElement("button"); b.textContent = "OK";
  b.onclick = () => post("/notice", {id: n.id});
  d.append(c, t, b);
  $("notices").append(d);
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
function apply(e) {
  switch (e.kind) {
    case "state":
      state = e;
      drawTray(e.tray); drawMenu();
      $("lines").textContent = ""; e.lines.forEach(addLine);
      $("debug").hidden = !e.shown;
      $("notices").textContent = ""; e.notices.forEach(drawNotice);
      drawGrid(e.rows);
      break;
    case "line": addLine(e.text); break;
    case "shift": { const f = $("lines").firstElementChild; if (f) f.remove(); break; }
    case "clear": $("lines").textContent = ""; break;
    case "shown": $("debug").hidden = !e.shown; break;
    case "tray": drawTray(e); break;
    case "notice": drawNotice(e); break;
    case "close": { const n = $("notices").querySelector('[data-id="' + e.id + '"]'); if (n) n.remove(); break; }
    case "status": drawGrid(e.rows); break;
  }
}
$("ok").onclick = () => post("/debug", {button: 1});
$("cancel").onclick = () => post("/debug", {button: 2});
$("clear").onclick = () => post("/debug", {button: 3});
document.addEventListener("keydown", (ev) => { if (ev.key === "Escape" && !$("debug").hidden) post("/debug", {button: 2}); });
const events = new EventSource("/events");
events.onopen = () => { $("link").textContent = "connected"; };
events.onerror = () => { $("link").textContent = "not connected (the program may have ended)"; };
events.onmessage = (m) => apply(JSON.parse(m.data));
</script></body></html>
)PAGE";

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

std::string UiPageHtml(std::string_view programName, std::string_view secret) {
  // Both are the program's own (a name and hex digits): nothing to escape.
  std::string page(kPage);
  ReplaceAll(page, "@PROGRAM@", programName.empty() ? std::string_view("Hestara") : programName);
  ReplaceAll(page, "@SECRET@", secret);
  return page;
}

}  // namespace hestara::platform::posix
