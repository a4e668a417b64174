// Debian's chromium, headless, through puppeteer-core (which drives an installed browser and downloads none),
// and the few questions the tests ask of a page.
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

export const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), "orv-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to start as root (CI); an ordinary user keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args, ignoreDefaultArgs:
    ["--enable-automation"], protocolTimeout: 60000 });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// A fresh page of the given width; the page's console errors fail the test that reads page.errors.
export async function openPage(browser, url, width = 1280, height = 900) {
  const page = await browser.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.setViewport({ width, height });
  await page.goto(url, { waitUntil: "domcontentloaded" });
  return page;
}

// The element whose accessible name is exactly NAME (what a screen reader announces).
export async function byName(page, name, timeout = 10000) {
  return page.waitForSelector(`::-p-aria(${name})`, { timeout });
}

export async function valueOf(page, name) {
  const field = await byName(page, name);
  return field.evaluate((e) => e.value);
}

export const textOf = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

// Waits until fn (run in the page) returns something truthy; returns it.
export async function until(page, fn, arg, timeout = 15000) {
  const handle = await page.waitForFunction(fn, { timeout, polling: 100 }, arg);
  return handle.jsonValue();
}

// The room from the list "机房:" when one is named (a site of several rooms).
export async function login(page, user, password, room) {
  if (room !== undefined) await (await byName(page, "机房:")).select(room);
  const list = await byName(page, "用户号:");
  await list.select(String(user));
  const field = await byName(page, "密码:");
  await field.evaluate((e) => { e.value = ""; });
  await field.type(password);
  await (await byName(page, "登录")).click();
}

// Answers "是否注销？" with 是.
export async function logout(page) {
  await (await byName(page, "注销")).click();
  await (await byName(page, "是")).click();
  await byName(page, "登录");
}

// The button "机房总览", then the overview on screen: its tiles drawn anew (the old ones, hidden, would go
// from under a click).
export async function toOverview(page) {
  await (await byName(page, "机房总览")).click();
  await until(page, () => !document.querySelector("#overview-view").hidden);
}

export function screenshotDir() {
  const dir = process.env.ORV_SCREENSHOTS || path.resolve("screenshots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function screenshot(page, name) {
  const file = path.join(screenshotDir(), name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}
