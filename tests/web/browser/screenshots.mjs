// Screenshots of the page against the stand-in for orvweb, for a look by eye: the login, the overview of five
// rooms in every state and a room with its picture, at a phone's, a laptop's and a monitor's width.
//   node screenshots.mjs [DIR]     (default /tmp/orvweb-screenshots)
import { mkdirSync } from "node:fs";
import { startMock, readingsWith } from "./mock-orvweb.mjs";
import { launchBrowser, openPage, byName, until, login, toOverview } from "./browser.mjs";
const out = process.argv[2] || "/tmp/orvweb-screenshots";
mkdirSync(out, { recursive: true });
const browser = await launchBrowser();
const mock = await startMock([
  { name: "机房A", state: "ok" },
  { name: "机房B", state: "ok", readings: readingsWith({ doorStatus: "开启" }) },
  { name: "机房C", state: "unreachable", error: "与服务器连接失败!" },
  { name: "配电间", state: "alarm", alarm: "市电停止电话警报", readings: readingsWith({ mainsStatus: "停电" }) },
  { name: "机房E", state: "ok" },
]);
for (const width of [390, 1366, 1920]) {
  const ctx = await browser.createBrowserContext();
  const page = await openPage(ctx, mock.url, width, 844);
  await byName(page, "登录");
  await page.screenshot({ path: `${out}/login-${width}.png`, fullPage: true });
  await login(page, 0, "123456");
  await until(page, () => document.querySelectorAll("#tiles .tile").length === 5);
  for (const name of ["机房B", "机房C", "配电间"]) {
    await page.click(`.tile[data-room="${name}"]`);
    await until(page, () => !document.querySelector("#login-view").hidden);
    await login(page, 0, "123456");
    await until(page, (n) => document.querySelector("#room-title").textContent === n, name);
    await toOverview(page);
    await until(page, () => document.querySelectorAll("#tiles .tile").length === 5);
  }
  await new Promise((d) => setTimeout(d, 300));
  await page.screenshot({ path: `${out}/overview-${width}.png`, fullPage: true });
  await page.click('.tile[data-room="配电间"]');
  await until(page, () => document.querySelector("#f-mainTemp")?.value !== "");
  await (await byName(page, "显示视频")).click();
  await until(page, () => document.querySelector("#picture").naturalWidth > 0);
  await new Promise((d) => setTimeout(d, 300));
  await page.screenshot({ path: `${out}/room-${width}.png`, fullPage: true });
  await ctx.close();
}
await browser.close(); await mock.close();
console.log("done");
