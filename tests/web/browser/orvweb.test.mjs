// The page as orvweb serves it, in a real chromium, over real services on the simulator: an operator's
// whole visit from login to logout, and the overview of the site's rooms.
import { describe, test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { startSite, stopSite, queryTexts } from "./rig.mjs";
import { launchBrowser, openPage, byName, valueOf, textOf, until, login, logout, screenshot, toOverview } from "./browser.mjs";

const kRed = "rgb(198, 40, 40)";

describe("orvweb in a browser", { concurrency: false }, () => {
  let site, browser, page;
  before(async () => {
    site = await startSite();
    browser = await launchBrowser();
    page = await openPage(browser, site.url);
  });
  let failed = false;
  afterEach((t) => { if (t.passed === false) failed = true; });
  after(async () => {
    await browser?.close();
    if (site) assert.deepEqual(await stopSite(site, failed), [0, 0, 0, 0, 0], "every program ends cleanly on SIGTERM");
  });

  const fieldLook = (id) => page.$eval(`#${id}`, (e) => [e.value, getComputedStyle(e).backgroundColor]);

  test("a refused login shows the service's text; the right password opens the overview", async () => {
    assert.deepEqual(await page.$$eval("#login-room option", (all) => all.map((o) => o.value)),
      ["机房A", "机房B", "机房C"], "the login offers every room of the site");
    await login(page, 0, "654321");
    await until(page, () => document.querySelector("#login-error").textContent !== "");
    assert.equal(await textOf(page, "login-error"), "密码错误,登录失败!");
    await new Promise((done) => setTimeout(done, 1500)); // orvweb slows down the next try after a failure
    await login(page, 0, "123456");
    await until(page, () => document.querySelectorAll("#tiles .tile").length === 3);
    assert.deepEqual(await tiles(page), [["机房A", "正常"], ["机房B", "未登录"], ["机房C", "未登录"]]);
  });

  test("the room's readings are those of orvctl query --json, each field named by its label", async () => {
    await page.click('.tile[data-room="机房A"]');
    await until(page, () => document.querySelector("#f-telephone")?.value !== "");
    const expected = await queryTexts(site.rooms.A);
    assert.equal(Object.keys(expected).length, 13);
    for (const [label, value] of Object.entries(expected)) assert.equal(await valueOf(page, label), value, label);
    assert.equal(await valueOf(page, "当前警告:"), "正常");
    assert.match(await textOf(page, "last-query"), /^上次查询: \d\d:\d\d:\d\d$/);
  });

  test("the live picture arrives and moves", async () => {
    await (await byName(page, "显示视频")).click();
    await until(page, () => document.querySelector("#picture").naturalWidth > 0, undefined, 20000);
    const picture = await page.$("#picture");
    const first = await picture.screenshot();
    let changed = false;
    for (let i = 0; i < 30 && !changed; i++) {
      await new Promise((done) => setTimeout(done, 200));
      changed = !first.equals(await picture.screenshot());
    }
    assert.ok(changed, "the test camera's picture moves");
    assert.match(await textOf(page, "video-time"), /^上次更新: \d\d:\d\d:\d\d$/);
  });

  test("a set-point changed on the page reaches the controller; a bad entry never leaves the page", async () => {
    const field = await byName(page, "机房设定温度：");
    await field.click({ clickCount: 3 });
    await field.type("2a");
    await (await byName(page, "设置")).click();
    assert.equal(await textOf(page, "notice"), "输入的机房设定温度不合法!");
    assert.equal(await site.rooms.A.sim("get 6d"), "25");

    await field.click({ clickCount: 3 });
    await field.type("27");
    await (await byName(page, "设置")).click();
    await until(page, () => document.querySelector("#notice").textContent !== "");
    assert.equal(await textOf(page, "notice"), "参数设置成功!");
    assert.equal(await site.rooms.A.sim("get 6d"), "27");
    assert.equal((await queryTexts(site.rooms.A))["机房设定温度："], "27");
  });

  test("a changed reading arrives without reload and shows the alarm colour", async () => {
    await page.evaluate(() => { window.notReloaded = true; });
    assert.equal(await site.rooms.A.sim("set 68 33"), "ok"); // main temperature 33, above 27 + 5
    await until(page, () => document.querySelector("#f-mainTemp").value === "33", undefined, 20000);
    assert.equal(await page.evaluate(() => window.notReloaded), true);
    assert.deepEqual(await fieldLook("f-mainTemp"), ["33", kRed]);
    assert.match(await page.title(), /^⚠ /);
    await screenshot(page, "orvweb-room-1280.png");
    await page.setViewport({ width: 360, height: 800 });
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360, "no sideways scrolling");
    await screenshot(page, "orvweb-room-360.png");
    await page.setViewport({ width: 1280, height: 900 });
  });

  test("a controller that stops answering greys the readings with the failure; its return clears it", async () => {
    assert.equal(await site.rooms.A.sim("fault silent 100000"), "ok");
    await until(page, () => document.querySelector("#readings").classList.contains("stale"), undefined, 60000);
    assert.match(await textOf(page, "query-failure"), /^查询失败 \d\d:\d\d:\d\d: \S/);
    assert.match(await textOf(page, "last-query"), /^上次查询: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.equal(await valueOf(page, "主温度传感器："), "33", "stale readings keep their values");
    await screenshot(page, "orvweb-stale-1280.png");
    assert.equal(await site.rooms.A.sim("fault off"), "ok");
    await until(page, () => !document.querySelector("#readings").classList.contains("stale"), undefined, 60000);
    assert.equal(await textOf(page, "query-failure"), "");
  });

  test("the overview: each room signed in on its own, alarms first, 未登录 where no one is", async () => {
    assert.equal(await site.rooms.A.sim("set 68 24"), "ok"); // room A back to normal
    assert.equal(await site.rooms.B.sim("set 25 0x20"), "ok"); // room B's cabinet door opens
    await toOverview(page);
    await page.click('.tile[data-room="机房B"]');
    await until(page, () => !document.querySelector("#login-view").hidden &&
      document.querySelector("#login-room").value === "机房B");
    await login(page, 0, "123456");
    await until(page, () => document.querySelector("#f-doorStatus")?.value === "开启", undefined, 20000);
    assert.deepEqual(await fieldLook("f-doorStatus"), ["开启", kRed]);

    await toOverview(page);
    await until(page, () => document.querySelectorAll("#tiles .tile").length === 3 &&
      !document.querySelector('.tile[data-room="机房B"].signed-out'));
    await until(page, () => document.querySelector("#tiles .tile").dataset.room === "机房B");
    const listed = await tiles(page);
    assert.deepEqual(listed.map(([name]) => name), ["机房B", "机房A", "机房C"]);
    assert.deepEqual(listed.map(([, summary]) => summary), ["柜门状态：开启", "正常", "未登录"]);
    assert.equal(await page.$eval('.tile[data-room="机房B"]', (e) => getComputedStyle(e).backgroundColor), kRed);
    await screenshot(page, "orvweb-overview-1280.png");
    assert.deepEqual(page.errors, []);
  });

  test("a room whose service is gone refuses the login with the reason; the overview stays reachable", async () => {
    await page.click('.tile[data-room="机房C"]');
    await until(page, () => !document.querySelector("#login-view").hidden);
    await login(page, 0, "123456");
    await until(page, () => document.querySelector("#login-error").textContent !== "", undefined, 30000);
    assert.equal(await textOf(page, "login-error"), "与服务端连接失败!", "the login's own text, as the desktop client's");
    await toOverview(page);
    assert.deepEqual((await tiles(page)).map(([name]) => name), ["机房B", "机房A", "机房C"]);
  });

  test("logout asks first, then the session is dead for every room", async () => {
    await logout(page);
    const status = await page.evaluate(async () => (await fetch("/api/readings")).status);
    assert.equal(status, 401);
    const rooms = await page.evaluate(async () => (await fetch("/api/rooms")).status);
    assert.equal(rooms, 401);
  });
});

const tiles = (page) => page.$$eval("#tiles .tile", (all) => all.map((t) => [t.dataset.room,
  t.querySelector(".summary").textContent]));
