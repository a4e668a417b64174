// The browser page in a real chromium against a stand-in for orvweb's API: what it shows, checks and sends,
// and the states a real site rarely offers on demand (alarms, stale rooms, an overview of many rooms).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startMock, readingsWith } from "./mock-orvweb.mjs";
import { launchBrowser, openPage, byName, valueOf, textOf, until, login, logout, screenshot, toOverview } from "./browser.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function signedInPage(mock, width = 1280) {
  const page = await openPage(browser, mock.url, width);
  await login(page, 0, "123456");
  await until(page, () => document.querySelector("#f-mainTemp")?.value !== "");
  return page;
}

test("login: a refused password shows the service's text, the right one shows every reading by its label",
  async () => {
    const mock = await startMock();
    try {
      const page = await openPage(browser, mock.url);
      // The password field has the keyboard focus, as in the desktop's login dialog.
      await until(page, () => document.activeElement.id === "login-password");
      await login(page, 0, "654321");
      await until(page, () => document.querySelector("#login-error").textContent !== "");
      assert.equal(await textOf(page, "login-error"), "密码错误,登录失败!");

      // Return in the password field logs in, as in the desktop's dialog.
      await (await byName(page, "密码:")).type("123456\n");
      await until(page, () => document.querySelector("#f-mainTemp")?.value !== "");
      const expected = { "冷媒温度传感器：": "18", "辅温度传感器：": "22.5000", "主温度传感器：": "24",
        "机箱湿度：": "55", "通话状态控制器：": "0", "看门狗计数：": "3", "室外机温度：": "30", "停电状态：": "有电",
        "柜门状态：": "关闭", "风门状态：": "关闭", "机房设定温度：": "25", "机房限定湿度：": "60",
        "电话号码：": "13800138000", "当前警告:": "" };
      for (const [label, value] of Object.entries(expected)) assert.equal(await valueOf(page, label), value, label);
      assert.match(await textOf(page, "last-query"), /^上次查询: \d\d:\d\d:\d\d$/);
      // No field a screen reader meets is unnamed: each is called by its label, colon included.
      const fields = [];
      const walk = (node) => { if (/textbox|combobox/.test(node.role)) fields.push(node.name);
        (node.children || []).forEach(walk); };
      walk(await page.accessibility.snapshot({ interestingOnly: false }));
      assert.deepEqual(fields.sort(), Object.keys(expected).sort());
      assert.deepEqual(page.errors, []);

      await logout(page);
      assert.equal(await page.$eval("#room-view", (e) => e.hidden), true);
    } finally { await mock.close(); }
  });

test("settings: the desktop client's checks and texts; a valid set is sent once as numbers", async () => {
  const mock = await startMock();
  try {
    const page = await signedInPage(mock);
    const cases = [
      ["", "60", "13800138000", "输入的机房设定温度不能为空!"],
      ["2a", "60", "13800138000", "输入的机房设定温度不合法!"],
      ["-5", "60", "13800138000", "输入的机房设定温度不合法!"],
      ["31", "60", "13800138000", "输入的机房设定温度不合法!"],
      ["25", "", "13800138000", "输入的机箱设定湿度不能为空!"],
      ["25", "29", "13800138000", "输入的机箱设定湿度不合法!"],
      ["25", "76", "13800138000", "输入的机箱设定湿度不合法!"],
      ["25", "60", "123", "输入的电话号码只能为4到13位,请重新输入!"],
      ["25", "60", "12345678901234", "输入的电话号码只能为4到13位,请重新输入!"],
    ];
    for (const [temp, hum, tel, text] of cases) {
      await fill(page, { "机房设定温度：": temp, "机房限定湿度：": hum, "电话号码：": tel });
      await (await byName(page, "设置")).click();
      assert.equal(await textOf(page, "notice"), text, `${temp} / ${hum} / ${tel}`);
    }
    assert.equal(mock.settingsSeen.length, 0, "an invalid entry never reaches the server");

    // The humidity and telephone fields take digits only, as on the desktop.
    await fill(page, { "机房设定温度：": "27", "机房限定湿度：": "6x5", "电话号码：": "1380-0138" });
    assert.equal(await valueOf(page, "机房限定湿度："), "65");
    await (await byName(page, "设置")).click();
    await until(page, () => document.querySelector("#notice").textContent === "参数设置成功!");
    assert.deepEqual(mock.settingsSeen, [{ roomSetTemp: 27, humidityLimit: 65, telephone: "13800138" }]);
  } finally { await mock.close(); }
});

async function fill(page, values) {
  for (const [label, value] of Object.entries(values)) {
    const field = await byName(page, label);
    await field.evaluate((e) => { e.value = ""; });
    if (value) await field.type(value);
  }
}

test("pushed readings arrive without reload; abnormal states turn red and say so; a failed query greys them",
  async () => {
    const mock = await startMock();
    try {
      const page = await signedInPage(mock, 360);
      await page.evaluate(() => { window.notReloaded = true; });
      mock.update("本机", { readings: { mainTemp: 31, mainsStatus: "停电", doorStatus: "开启" },
        room: { alarm: "市电停止电话警报" } });
      await until(page, () => document.querySelector("#f-mainTemp").value === "31");
      assert.equal(await page.evaluate(() => window.notReloaded), true);
      const look = await page.evaluate(() => ["f-mainTemp", "f-mainsStatus", "f-doorStatus", "f-damperStatus",
        "f-chassisHumidity", "alarm"].map((id) => {
        const e = document.getElementById(id);
        const ids = (e.getAttribute("aria-describedby") || "").split(" ").filter(Boolean);
        return [id, getComputedStyle(e).backgroundColor, ids.map((i) => document.getElementById(i).textContent)
          .join(" ")];
      }));
      const red = "rgb(198, 40, 40)";
      assert.deepEqual(look, [["f-mainTemp", red, "℃ 状态异常"], ["f-mainsStatus", red, " 状态异常"],
        ["f-doorStatus", red, " 状态异常"], ["f-damperStatus", "rgb(238, 240, 242)", ""],
        ["f-chassisHumidity", "rgb(238, 240, 242)", "%"], ["alarm", red, "状态异常"]]);
      assert.equal(await valueOf(page, "当前警告:"), "市电停止电话警报");
      assert.match(await page.title(), /^⚠ /);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360, "no sideways scrolling");
      await screenshot(page, "page-mock-alarm-360.png");

      mock.update("本机", { room: { state: "stale", error: "与控制器连接失败" } });
      await until(page, () => document.querySelector("#readings").classList.contains("stale"));
      assert.match(await textOf(page, "query-failure"), /^查询失败 \d\d:\d\d:\d\d: 与控制器连接失败$/);
      assert.match(await textOf(page, "last-query"), /^上次查询: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
      assert.equal(await page.$eval("#f-mainTemp", (e) => getComputedStyle(e).fontStyle), "italic");
      assert.equal(await valueOf(page, "主温度传感器："), "31", "stale readings keep their values");

      mock.update("本机", { room: { state: "ok", error: "" }, readings: { mainTemp: 24 } });
      await until(page, () => !document.querySelector("#readings").classList.contains("stale"));
      assert.equal(await textOf(page, "query-failure"), "");
      assert.equal(await page.$eval("#f-mainTemp", (e) => e.classList.contains("alarm")), false);
    } finally { await mock.close(); }
  });

test("the live picture: frames follow one another with their time, a pause is marked, a refusal said", async () => {
  const mock = await startMock();
  try {
    const page = await signedInPage(mock);
    await (await byName(page, "显示视频")).click();
    const first = await until(page, () => document.querySelector("#picture").complete &&
      document.querySelector("#picture").naturalWidth > 0 && document.querySelector("#picture").src);
    const second = await until(page, (s) => document.querySelector("#picture").src !== s &&
      document.querySelector("#picture").naturalWidth > 0 && document.querySelector("#picture").src, first);
    assert.notEqual(first, second);
    assert.equal(await page.$eval("#picture", (e) => e.naturalWidth), 320);
    assert.match(await textOf(page, "video-time"), /^上次更新: \d\d:\d\d:\d\d$/);
    await screenshot(page, "page-mock-video-1280.png");
    // A picture that stops coming is marked after five seconds, and the mark goes with the next frame.
    assert.equal(await page.$eval("#video-time", (e) => e.classList.contains("stale")), false);
    mock.video.paused = true;
    await until(page, () => getComputedStyle(document.querySelector("#video-time")).fontStyle === "italic",
      undefined, 10000);
    mock.video.paused = false;
    await until(page, () => !document.querySelector("#video-time").classList.contains("stale"), undefined, 5000);
    await (await byName(page, "关闭视频")).click();
    assert.equal(await page.$eval("#video-panel", (e) => e.hidden), true);

    mock.video.refused = true;
    await (await byName(page, "显示视频")).click();
    await until(page, () => document.querySelector("#notice").textContent === "打开视频失败!");
    assert.equal(await page.$eval("#video-panel", (e) => e.hidden), true);
    await byName(page, "显示视频");
  } finally { await mock.close(); }
});

test("overview: a tile a room, alarms first, 未登录 where no one signed in; a tile opens its room", async () => {
  const mock = await startMock([
    { name: "机房A", state: "ok" },
    { name: "机房B", state: "stale", error: "与控制器连接失败" },
    { name: "机房C", state: "ok", readings: readingsWith({ doorStatus: "开启" }) },
    { name: "机房D", state: "unreachable", error: "与服务器连接失败!" },
    { name: "机房E", state: "alarm", alarm: "温度超限紧急警报" },
  ]);
  try {
    const page = await openPage(browser, mock.url);
    // The first login may go to any room of the list, not only the first.
    await login(page, 0, "123456", "机房C");
    await until(page, () => document.querySelectorAll("#tiles .tile").length === 5);
    // Only 机房C is signed in: the others are 未登录 and keep the order of the site's list. Its open door is
    // named once, in the summary, not again among its readings.
    assert.deepEqual(await tiles(page), [["机房C", "柜门状态：开启"], ["机房A", "未登录"], ["机房B", "未登录"],
      ["机房D", "未登录"], ["机房E", "未登录"]]);
    const lines = await page.$eval('.tile[data-room="机房C"]', (t) => [...t.children].map((e) => e.textContent));
    assert.equal(lines.filter((l) => l.startsWith("柜门状态：")).length, 1, lines.join(" | "));
    assert.ok(lines.includes("主温度传感器：24℃"), lines.join(" | "));

    for (const name of ["机房A", "机房B", "机房D", "机房E"]) {
      await page.click(`.tile[data-room="${name}"]`);
      await until(page, (n) => !document.querySelector("#login-view").hidden &&
        document.querySelector("#login-room").value === n, name);
      await login(page, 0, "123456");
      await until(page, (n) => document.querySelector("#room-title").textContent === n, name);
      await toOverview(page);
      await until(page, () => document.querySelectorAll("#tiles .tile").length === 5);
    }
    await until(page, () => !document.querySelector(".tile.signed-out"));
    assert.deepEqual(await tiles(page), [["机房C", "柜门状态：开启"], ["机房E", "温度超限紧急警报"],
      ["机房D", "无法连接: 与服务器连接失败!"], ["机房B", "查询失败: 与控制器连接失败"], ["机房A", "正常"]]);
    assert.equal(await page.$eval('.tile[data-room="机房E"]', (e) => getComputedStyle(e).color), "rgb(255, 255, 255)");
    assert.match(await page.title(), /^⚠ /);
    // The overview's own poll redraws only what changed: a tile with the keyboard focus keeps it.
    await page.focus('.tile[data-room="机房D"]');
    await page.evaluate(() => loadRooms().then(drawTiles));
    assert.equal(await page.evaluate(() => document.activeElement.dataset.room), "机房D");
    assert.match(await page.title(), /^⚠ /);
    await screenshot(page, "page-mock-overview-1280.png");
    assert.deepEqual(page.errors, []);
  } finally { await mock.close(); }
});

const tiles = (page) => page.$$eval("#tiles .tile", (all) => all.map((t) => [t.dataset.room,
  t.querySelector(".summary").textContent]));
