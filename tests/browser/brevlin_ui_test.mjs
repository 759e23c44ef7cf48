// Brevlin's page in the distribution's headless Chromium, on the simulated
// interface (rv22t-sim and the driver ridevadi as children of --simulate):
// the menu bar's house and device put the address on the line, Dim through
// "Brightness Level", Preset Dim, the reflection dialog's setting, the
// "Extended Code" focus rule, a dialog opened by zorvctl, the screen text
// and the status grid following the bridge, hiding and showing the window, the tray popup's
// Close; and the requests the page's server refuses, which change nothing.
// The page as a person meets it: the window title and the port in its heading, the tray
// in words, Cancel on every dialog, the Brightness field named by its label
// and taking the two characters the bridge reads, the menus by keyboard,
// 4.5:1 contrast, the program's icon, the width of a phone, nothing to press
// once the bridge has ended.
// Every wait is for a condition, with a generous bound.
//
//   node brevlin_ui_test.mjs BIN_DIR [SCREENSHOT_DIR]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { BridgeRun, bound, desktopPage, launchBrowser, waitFor } from "./bridge_run.mjs";
import { allDisabled, contrastFailures, fitsWidth, ownIcon, phone } from "./page_checks.mjs";

const binDir = path.resolve(process.argv[2]);
const shots = process.argv[3] || "";
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "brevlin-ui-"));
const settings = path.join(tmp, "settings.reg");
const trace = path.join(tmp, "line.trace");
const env = { ...process.env, HESTARA_SETTINGS: settings, HESTARA_RUNTIME_DIR: tmp };
let bridge = null;
let browser = null;
let page = null;

function zorvctl(...args) {
  return execFileSync(path.join(binDir, "zorvctl"), ["--runtime-dir", tmp, ...args], { env, encoding: "utf8" });
}
// The bytes the bridge's side wrote on the simulated line, in order ("04", "21", ...).
function pcBytes() {
  if (!fs.existsSync(trace)) return [];
  const out = [];
  for (const line of fs.readFileSync(trace, "utf8").split("\n")) {
    if (!line || line[0] === "#") continue;
    const [, who, byte] = line.trim().split(/\s+/);
    if (who === "PC" && byte) out.push(byte.toUpperCase());
  }
  return out;
}
function occurrences(bytes, run) {
  let n = 0;
  for (let i = 0; i + run.length <= bytes.length; i++) {
    if (run.every((b, k) => bytes[i + k] === b)) n++;
  }
  return n;
}
async function waitForLine(what, run, count) {
  await waitFor(what + " (" + run.join(" ") + ") on the line", () => occurrences(pcBytes(), run) >= count);
}
// A raw request, so the Host header and the body are exactly what the test says.
function request(port, { method = "GET", pathName = "/", headers = {}, body = null }) {
  return new Promise((resolve) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: pathName, headers }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    // A server that refuses a body it will not read may close before the body is sent.
    req.on("error", (e) => resolve({ status: 0, text: String(e) }));
    if (body !== null) req.write(body);
    req.end();
  });
}
async function pick(popup, item) {
  await page.locator("#menubar .top", { hasText: popup }).click();
  await page.getByRole("menu", { name: popup }).getByRole("menuitemcheckbox", { name: item, exact: true }).click();
}
async function checkedIn(popup) {
  await page.locator("#menubar .top", { hasText: popup }).click();
  const items = page.getByRole("menu", { name: popup }).locator('[aria-checked="true"]');
  const names = await items.allTextContents();
  await page.locator("#menubar .top", { hasText: popup }).click();
  return names;
}
const dialog = (title) => page.getByRole("dialog", { name: title });

try {
  // A settings file of its own, with the run's working directory (the logs and "Device.sts").
  zorvctl("settings", "set", "WorkingDirectory", tmp + "/");
  bridge = new BridgeRun(binDir, "brevlin",
                         ["--simulate", "--ui", "--settings", settings, "--runtime-dir", tmp, "--simulate-trace", trace],
                         { cwd: tmp, env });
  const url = await bridge.pageUrl(tmp, "bridge starting");
  const secret = url.split("?s=")[1];
  const port = Number(new URL(url).port);
  // The start's status request has been answered before the test sends anything.
  await waitForLine("the start's status request", ["8B"], 1);

  browser = await launchBrowser();
  page = await desktopPage(browser);
  await page.goto(url);
  await page.locator("#link", { hasText: "connected" }).waitFor();
  await page.locator("#window").waitFor({ state: "visible" });
  await page.locator("#tray[data-state=idle]").waitFor();
  if ((await page.getByRole("heading", { level: 1 }).textContent()) !== "Hestara(TM) Communications II") {
    throw new Error("the heading is " + await page.getByRole("heading", { level: 1 }).textContent());
  }
  // Beside the title, the port the driver is set to use while its device is open.
  await page.locator("header #port", { hasText: /^Port COM[1-8]$/ }).waitFor();
  await waitFor("the tray to say Idle", async () =>
    (await page.locator("#tray").evaluate((el) => el.dataset.state + " " + el.textContent)) === "idle Idle");
  await page.getByText("No notices").waitFor();
  if (!(await ownIcon(page)).startsWith("data:image/x-icon;base64,AAABAA")) throw new Error("the page's icon is not the program's");

  // The menu bar as the bridge describes it, with the start's checks: house A, unit 1.
  if (JSON.stringify(await page.locator("#menubar .top").allTextContents()) !==
      JSON.stringify(["House Code", "Device Codes", "Function"])) {
    throw new Error("the menu bar is not House Code, Device Codes, Function");
  }
  await waitFor("the checks of house A and unit 1", async () =>
    JSON.stringify(await checkedIn("House Code")) === '["A"]' && JSON.stringify(await checkedIn("Device Codes")) === '["1"]');

  // House C, device 5: the address 04 21 on the line, the checks moved, new screen lines as they are written.
  const screenBefore = await page.locator("#screen").textContent();
  await pick("House Code", "C");
  await waitFor("house C checked", async () => JSON.stringify(await checkedIn("House Code")) === '["C"]');
  await pick("Device Codes", "5");
  await waitForLine("house C device 5", ["04", "21"], 1);
  await waitFor("device 5 checked", async () => JSON.stringify(await checkedIn("Device Codes")) === '["5"]');
  await waitFor("the screen text to change", async () => (await page.locator("#screen").textContent()) !== screenBefore);
  // The page shows what the bridge painted: the same lines zorvctl reads from the window.
  await waitFor("the page's screen text to be the window's", async () => {
    const painted = (await page.locator("#screen").textContent()).split("\n").filter((l) => l);
    let window = [];
    try { window = zorvctl("screen").split("\n").filter((l) => l); } catch { return false; }
    return painted.length > 0 && JSON.stringify(painted) === JSON.stringify(window);
  }).catch((e) => { throw new Error(e.message + " (zorvctl screen)"); });

  // Function On for C5: the status grid follows the bridge's table.
  await pick("Function", "On");
  await page.locator("#cC5.on").waitFor();

  // The menus by keyboard: Down opens and moves, Right goes to the next menu,
  // Escape closes it with the focus back on its title, Enter picks.
  const houseTop = page.locator("#menubar .top", { hasText: "House Code" });
  await houseTop.focus();
  await page.keyboard.press("ArrowDown");
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  await waitFor("the first house item focused", async () => (await focused()) === "A");
  await page.keyboard.press("ArrowDown");
  if ((await focused()) !== "B") throw new Error("Down moved to " + await focused());
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  if ((await focused()) !== "P") throw new Error("Up from the first item went to " + await focused());
  await page.keyboard.press("ArrowRight");
  await page.getByRole("menu", { name: "Device Codes" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("menu", { name: "Device Codes" }).waitFor({ state: "detached" });
  if ((await focused()) !== "Device Codes") throw new Error("Escape left the focus on " + await focused());
  await page.keyboard.press("ArrowDown");  // "1"
  await page.keyboard.press("ArrowDown");  // "2": unit code 14, 04 2E from house C
  await page.keyboard.press("Enter");
  await waitForLine("C2 picked by keyboard", ["04", "2E"], 1);

  const low = await contrastFailures(page, { "#tray": ["idle", "receiving", "transmitting", "timeout", "none"] });
  if (low.length) throw new Error("below 4.5:1: " + low.join("; "));

  // Dim with 40 in "Brightness Level": 4E 24.
  await page.locator("#menubar .top", { hasText: "Function" }).click();
  if (shots) await page.screenshot({ path: path.join(shots, "brevlin-page.png"), fullPage: true });
  await page.getByRole("menu", { name: "Function" }).getByRole("menuitemcheckbox", { name: "Dim", exact: true }).click();
  await dialog("Brightness Level").waitFor();
  await dialog("Brightness Level").getByText("Brightness Value").waitFor();
  // Named by its label; it takes the two characters the bridge reads.
  const percent = dialog("Brightness Level").getByRole("textbox", { name: "Brightness Value" });
  await percent.pressSequentially("100");
  if ((await percent.inputValue()) !== "10") throw new Error("the Brightness field holds " + await percent.inputValue());
  await dialog("Brightness Level").getByRole("textbox").fill("40");
  if (shots) await page.screenshot({ path: path.join(shots, "brevlin-dialog.png"), fullPage: true });
  await dialog("Brightness Level").getByRole("button", { name: "OK" }).click();
  await dialog("Brightness Level").waitFor({ state: "detached" });
  await waitForLine("Dim 40 %", ["4E", "24"], 1);

  // Preset Dim 17: 06 8B.
  const presets = occurrences(pcBytes(), ["06", "8B"]);
  await pick("Function", "Preset Dim");
  await dialog("Preset Dim").getByRole("textbox", { name: "Preset Dim Value" }).fill("17");
  await dialog("Preset Dim").getByRole("textbox", { name: "Preset Dim Value" }).press("Enter");
  await waitForLine("Preset Dim 17", ["06", "8B"], presets + 1);

  // "Extended Code": OK (Enter) on the command moves the focus to the data, the dialog stays;
  // Escape cancels it.
  await pick("Function", "Extended Code");
  const command = dialog("Extended Code").getByRole("textbox", { name: "Command" });
  const data = dialog("Extended Code").getByRole("textbox", { name: "Data" });
  await command.fill("31");
  await command.press("Enter");
  await waitFor("the focus on Data", () => data.evaluate((el) => el === document.activeElement));
  await dialog("Extended Code").waitFor();
  await data.press("Escape");
  await dialog("Extended Code").waitFor({ state: "detached" });

  // The reflection dialog: its warning, its check box; OK writes "ReflectionMode".
  await pick("Function", "Reflection Mode");
  await dialog("Reflection Mode").getByText("Incorrectly setting the reflection").waitFor();
  await dialog("Reflection Mode").getByRole("checkbox", { name: "Enable Reflection Mode" }).check();
  await dialog("Reflection Mode").getByRole("button", { name: "Ok" }).click();
  await dialog("Reflection Mode").waitFor({ state: "detached" });
  await waitFor("ReflectionMode written", () => {
    try { return zorvctl("settings", "get", "ReflectionMode").trim() === "1"; } catch { return false; }
  });

  // zorvctl's menu command opens the dialog on the open page; Escape cancels.
  zorvctl("menu", "136");
  await dialog("Brightness Level").waitFor();
  await dialog("Brightness Level").getByRole("textbox").press("Escape");
  await dialog("Brightness Level").waitFor({ state: "detached" });

  // On a phone (390 px): the window, its screen text and a dialog with OK and
  // Cancel fit; Cancel, which the Windows dialog has not, does what Escape does.
  const small = await browser.newPage(phone);
  small.setDefaultTimeout(bound);
  await small.goto(url);
  await small.locator("#window").waitFor({ state: "visible" });
  let wide = await fitsWidth(small, ["#window", "#screen", "#menubar", "header", "#gridBox"]);
  if (wide.length) throw new Error("at 390 px: " + wide.join("; "));
  if (shots) await small.screenshot({ path: path.join(shots, "brevlin-phone.png"), fullPage: true });
  const dims = occurrences(pcBytes(), ["4E", "24"]);
  await small.locator("#menubar .top", { hasText: "Function" }).tap();
  await small.getByRole("menu", { name: "Function" }).getByRole("menuitemcheckbox", { name: "Dim", exact: true }).tap();
  const smallDialog = small.getByRole("dialog", { name: "Brightness Level" });
  await smallDialog.waitFor();
  wide = await fitsWidth(small, ["#dialog form", "#dialog button"]);
  if (wide.length) throw new Error("the dialog at 390 px: " + wide.join("; "));
  if (shots) await small.screenshot({ path: path.join(shots, "brevlin-phone-dialog.png") });
  await smallDialog.getByRole("textbox").fill("40");
  await smallDialog.getByRole("button", { name: "Cancel" }).tap();
  await smallDialog.waitFor({ state: "detached" });
  for (const title of ["Extended Code", "Preset Dim", "Reflection Mode"]) {
    await small.locator("#menubar .top", { hasText: "Function" }).tap();
    await small.getByRole("menu", { name: "Function" }).getByRole("menuitemcheckbox", { name: title, exact: true }).tap();
    await small.getByRole("dialog", { name: title }).getByRole("button", { name: "Cancel" }).tap();
    await small.getByRole("dialog", { name: title }).waitFor({ state: "detached" });
  }
  await small.close();
  if (occurrences(pcBytes(), ["4E", "24"]) !== dims) throw new Error("a cancelled Dim went out");

  // Minimise: the page says first that a hidden bridge writes no "Comms.log", then hides it.
  await page.locator("#minimise").click();
  await page.getByRole("alertdialog", { name: "Hide the window" }).getByText('writes no "Comms.log"').waitFor();
  await page.locator("#confirmHide").click();
  await page.locator("#window").waitFor({ state: "hidden" });
  await page.locator("#hiddenNote", { hasText: "Comms.log" }).waitFor();
  await page.locator("#restore").click();
  await page.locator("#window").waitFor({ state: "visible" });

  // Refused: none of these reaches the bridge. Each asks for device 9 (unit code 7: 04 27 from house C),
  // which nothing else sends; the bridge keeps serving.
  const unit9 = { id: 116 + 7 };
  const asJson = (o) => JSON.stringify(o);
  const good = { "Content-Type": "application/json", "X-Hestara-Secret": secret, Host: "127.0.0.1:" + port };
  const refusals = [
    ["no secret", { method: "POST", pathName: "/window-menu", headers: { ...good, "X-Hestara-Secret": "" }, body: asJson(unit9) }],
    ["a wrong secret", { method: "POST", pathName: "/window-menu?s=" + "0".repeat(32), headers: { ...good, "X-Hestara-Secret": "0".repeat(32) }, body: asJson(unit9) }],
    ["a wrong Host", { method: "POST", pathName: "/window-menu?s=" + secret, headers: { ...good, Host: "evil.example:" + port }, body: asJson(unit9) }],
    ["a GET that would change something", { method: "GET", pathName: "/window-menu?s=" + secret + "&id=123", headers: good }],
    ["a 10 MB body", { method: "POST", pathName: "/window-menu?s=" + secret, headers: good, body: asJson({ id: 123, pad: "x".repeat(10 * 1024 * 1024) }) }],
    ["an unknown menu id", { method: "POST", pathName: "/window-menu?s=" + secret, headers: good, body: asJson({ id: 9999 }) }],
    ["a bad body", { method: "POST", pathName: "/window-menu?s=" + secret, headers: good, body: "{id: 123" }],
    ["an answer for no open dialog", { method: "POST", pathName: "/dialog?s=" + secret, headers: good, body: asJson({ id: 1, accepted: true, fields: ["99"] }) }],
  ];
  for (const [what, r] of refusals) {
    const answer = await request(port, r);
    if (answer.status >= 200 && answer.status < 300) throw new Error(what + ": answered " + answer.status);
  }
  const served = await request(port, { pathName: "/state?s=" + secret, headers: { Host: "localhost:" + port } });
  if (served.status !== 200) throw new Error("the bridge no longer serves the page (" + served.status + ")");
  // A command the page may send goes out; the refused ones never did.
  await pick("Device Codes", "6");
  await waitForLine("device 6 after the refusals", ["04", "29"], 1);
  if (occurrences(pcBytes(), ["04", "27"]) !== 0) throw new Error("a refused request reached the bridge");
  if (JSON.stringify(await checkedIn("Device Codes")) !== '["6"]') throw new Error("a refused request moved a check");

  // The tray's popup: Help (the default), Launch Hestara, Close; Close ends the bridge.
  const trayItems = await page.locator("#menu button").allTextContents();
  if (JSON.stringify(trayItems) !== JSON.stringify(["Help", "Launch Hestara", "Close"])) {
    throw new Error("the tray popup is " + JSON.stringify(trayItems));
  }
  if (!(await page.locator("#menu button.default", { hasText: "Help" }).count())) throw new Error("Help is not the default");
  // Launch is answered on the page (the bridge itself reports nothing).
  await page.locator("#menu button", { hasText: "Launch Hestara" }).click();
  await page.getByRole("status").filter({ hasText: "starts the Hestara program" }).waitFor();
  await page.locator("#menu button", { hasText: "Close" }).click();
  await bridge.waitForEnd();
  await waitFor("the page's controls to be disabled", () => allDisabled(page));
  console.log("brevlin's page: all checks passed");
} catch (e) {
  if (page && shots) await page.screenshot({ path: path.join(shots, "brevlin-failed.png"), fullPage: true }).catch(() => {});
  if (bridge) bridge.fail(e.message);
  else { console.error("FAILED: " + e.message); process.exitCode = 1; }
} finally {
  if (browser) await browser.close();
  if (bridge) bridge.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
