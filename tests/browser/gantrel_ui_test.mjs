// Gantrel's page in the distribution's headless Chromium, on the simulated
// interface: the debug window shows its lines live, a menu command reaches
// the bridge, the status grid follows a power-line A1 On, "Clear Log Window"
// empties the list, a notice appears and OK closes it, the menu's Exit ends
// the bridge; the page as a person meets it: the window title in its
// heading with the port, the tray in words, "No notices", a notice named by its caption,
// Help answered on the page, the program's icon, 4.5:1 contrast, the width
// of a phone, nothing to press once the bridge has ended. Every wait is for
// a condition, with a generous bound.
//
//   node gantrel_ui_test.mjs BIN_DIR [SCREENSHOT_DIR]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { BridgeRun, bound, desktopPage, launchBrowser, waitFor } from "./bridge_run.mjs";
import { allDisabled, contrastFailures, fitsWidth, ownIcon, phone } from "./page_checks.mjs";

const binDir = process.argv[2];
const shots = process.argv[3] || "";
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "gantrel-ui-"));
const control = path.join(tmp, "ctl");
let bridge = null;
let browser = null;
let page = null;

function sim(...args) {
  execFileSync(path.join(binDir, "rv22t-sim"), ["ctl", "--control", control, ...args], { stdio: "pipe" });
}

try {
  bridge = new BridgeRun(binDir, "gantrel", ["--simulate", "--ui", "--runtime-dir", tmp, "--simulate-control", control]);
  const url = await bridge.pageUrl(tmp, "bridge running");

  browser = await launchBrowser();
  page = await desktopPage(browser);
  let asked = [];
  page.on("request", (r) => asked.push(new URL(r.url()).pathname));
  await page.goto(url);
  await page.locator("#link", { hasText: "connected" }).waitFor();
  await page.locator("#tray[data-state=idle]").waitFor();
  // The heading is the product's title; the tray says what it does in words; no notice yet.
  const heading = await page.getByRole("heading", { level: 1 }).textContent();
  if (!heading.startsWith("Hestara(TM) Communications Bridge")) throw new Error("the heading is " + JSON.stringify(heading));
  // Beside it, the port the link has open.
  await page.locator("header #port", { hasText: /^Port COM[1-8]$/ }).waitFor();
  await waitFor("the tray to say Idle", async () =>
    (await page.locator("#tray").evaluate((el) => el.dataset.state + " " + el.textContent)) === "idle Idle");
  await page.getByText("No notices").waitFor();
  if (!(await ownIcon(page)).startsWith("data:image/x-icon;base64,AAABAA")) throw new Error("the page's icon is not the program's");
  if (asked.includes("/favicon.ico")) throw new Error("the browser asked for /favicon.ico");
  // Help is answered on the page (the bridge itself reports nothing).
  await page.getByRole("button", { name: "Help" }).click();
  await page.getByRole("status").filter({ hasText: "help file" }).waitFor();

  // The tray menu's "Display Communications Log" shows the debug window, with the lines so far.
  await page.getByRole("button", { name: "Display Communications Log" }).click();
  await page.locator("#debug").waitFor({ state: "visible" });
  await page.locator("#lines li", { hasText: "Open COM2 port" }).waitFor();

  // A power-line A1 On from the simulator, once the start's status request is done: new lines
  // live, and A1 at 100 in the grid.
  await page.locator("#lines li", { hasText: "Status Update" }).first().waitFor();
  await page.locator("#lines li", { hasText: "Output Thread: Size of Queue = 0" }).first().waitFor();
  const before = await page.locator("#lines li").count();
  sim("powerline", "A1", "On");
  await page.locator("#cA1", { hasText: "100" }).waitFor();
  await waitFor("new lines", async () => (await page.locator("#lines li").count()) > before);
  if (shots) await page.screenshot({ path: path.join(shots, "gantrel-page.png"), fullPage: true });
  const low = await contrastFailures(page, { "#tray": ["idle", "receiving", "transmitting", "none"] });
  if (low.length) throw new Error("below 4.5:1: " + low.join("; "));

  // On a phone (390 px) the page with its debug window fits: OK and Cancel are on the screen.
  const small = await browser.newPage(phone);
  small.setDefaultTimeout(bound);
  await small.goto(url);
  await small.locator("#debug").waitFor({ state: "visible" });
  const wide = await fitsWidth(small, ["#debug", "#lines", "#ok", "#cancel", "#clear", "header", "#gridBox"]);
  if (wide.length) throw new Error("at 390 px: " + wide.join("; "));
  if (shots) await small.screenshot({ path: path.join(shots, "gantrel-phone.png"), fullPage: true });
  await small.close();

  // "Clear Log Window" empties the list: the old lines go.
  await page.getByRole("button", { name: "Clear Log Window" }).click();
  await waitFor("the list to be cleared", async () =>
    (await page.locator("#lines li", { hasText: "Open COM2 port" }).count()) === 0);

  // A notice: the interface reports its battery low when asked for its status.
  sim("battery", "low");
  execFileSync(path.join(binDir, "zorvctl"), ["--runtime-dir", tmp, "request", "12"], { stdio: "pipe" });
  const notice = page.locator("#notices .notice");
  await notice.first().waitFor();
  // Named by its caption, for a screen reader.
  await page.getByRole("alertdialog", { name: /^\d+:\d\d:\d\d Hestara\(TM\): Warning \(116\)$/ }).waitFor();
  // The status request went out on the line, as the list shows.
  await page.locator("#lines li", { hasText: "8B" }).first().waitFor();
  if (shots) await page.screenshot({ path: path.join(shots, "gantrel-notice.png"), fullPage: true });
  await notice.first().getByRole("button", { name: "OK" }).click();
  await waitFor("the notice to close", async () => (await notice.count()) === 0);
  await page.getByText("No notices").waitFor();

  // OK hides the debug window.
  await page.locator("#ok").click();
  await page.locator("#debug").waitFor({ state: "hidden" });

  // The menu's Exit ends the bridge.
  await page.getByRole("button", { name: "Exit" }).click();
  await bridge.waitForEnd();
  // Nothing on the page can reach it any more.
  await waitFor("the page's controls to be disabled", () => allDisabled(page));
  console.log("gantrel's page: all checks passed");
} catch (e) {
  if (page && shots) await page.screenshot({ path: path.join(shots, "gantrel-failed.png"), fullPage: true }).catch(() => {});
  if (bridge) bridge.fail(e.message);
  else { console.error("FAILED: " + e.message); process.exitCode = 1; }
} finally {
  if (browser) await browser.close();
  if (bridge) bridge.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
