// How both pages' tests start: the bridge program with --ui as a child whose
// standard error is kept, the page's address read from its address file once
// the bridge has said it started, the distribution's Chromium with a desktop
// page, and every wait for a condition under one generous bound.
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const bound = 60000;

export async function waitFor(what, pred) {
  const until = Date.now() + bound;
  while (!(await pred())) {
    if (Date.now() > until) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export class BridgeRun {
  // program: "gantrel" or "brevlin", in binDir; options as for spawn (cwd, env).
  constructor(binDir, program, args, options = {}) {
    this.program = program;
    this.stderr = "";
    this.exited = null;
    this.child = spawn(path.join(binDir, program), args, { ...options, stdio: ["ignore", "ignore", "pipe"] });
    this.child.on("exit", (code) => { this.exited = code; });
    // A program that cannot be started ends the run as one that ended at once.
    this.child.on("error", (e) => { this.stderr += String(e) + "\n"; this.exited = -1; });
    this.child.stderr.on("data", (d) => { this.stderr += d; });
  }
  // The page's address, once its file in runtimeDir is written and the bridge
  // has written startLine; the bridge must not have ended, nor shown the
  // page's secret on its standard error.
  async pageUrl(runtimeDir, startLine) {
    const urlFile = path.join(runtimeDir, this.program + "-ui.url");
    await waitFor("the page's address file", () => fs.existsSync(urlFile) && fs.readFileSync(urlFile, "utf8").endsWith("\n"));
    await waitFor("the bridge to start", () => this.stderr.includes(startLine) || this.exited !== null);
    if (this.exited !== null) throw new Error("the bridge ended at start");
    const url = fs.readFileSync(urlFile, "utf8").trim();
    if (this.stderr.includes(url.split("?s=")[1])) throw new Error("the secret is on standard error");
    return url;
  }
  async waitForEnd() {
    await waitFor("the bridge to end", () => this.exited !== null);
    if (this.exited !== 0) throw new Error("the bridge ended with status " + this.exited);
  }
  fail(why) {
    console.error("FAILED: " + why + "\n--- " + this.program + "'s standard error ---\n" + this.stderr);
    process.exitCode = 1;
  }
  stop() {
    if (this.child.exitCode === null) this.child.kill("SIGTERM");
  }
}

// The distribution's Chromium, headless.
export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
}

// A page of a desktop's size, waiting at most the bound.
export async function desktopPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(bound);
  return page;
}
