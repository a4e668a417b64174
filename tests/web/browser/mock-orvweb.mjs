// A stand-in for orvweb's HTTP API with canned rooms, for the page's own tests: states a real site rarely
// shows on demand (many rooms, alarms, stale and unreachable rooms) and a page that needs no service.
// Run alone (node mock-orvweb.mjs [PORT]) it serves three rooms on loopback for looking at the page by hand.
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
export const pagePath = path.resolve(here, "../../../web/page/index.html");
const cannedReadings = JSON.parse(readFileSync(path.join(here, "fixtures/readings.json"), "utf8")).readings;
const frames = [0, 1, 2].map((n) => readFileSync(path.join(here, `fixtures/frame${n}.jpg`)));
const kPassword = "123456";
const kBoundary = "orvframe";

// The canned readings with some values replaced: { mainTemp: 31, mainsStatus: "停电" }.
export function readingsWith(changes = {}) {
  return cannedReadings.map((r) => (r.key in changes ? { ...r, value: changes[r.key] } : { ...r }));
}

const stamp = () => new Date(Date.now() - new Date().getTimezoneOffset() * 60000).toISOString()
  .slice(0, 19).replace("T", " ");

// rooms: [{ name, state: "ok" | "alarm" | "stale" | "unreachable", alarm, error, readings }]
export async function startMock(rooms = [{ name: "本机", state: "ok" }], port = 0) {
  const site = rooms.map((r) => ({ alarm: "", error: "", time: stamp(), readings: readingsWith(), ...r }));
  const sessions = new Map();   // id -> Set of room names signed in
  const listeners = new Set();  // { res, room }
  const settingsSeen = [];
  const video = { paused: false, refused: false };   // the camera side stops sending, or will not open

  const roomOf = (url) => site.find((r) => r.name === (url.searchParams.get("room") || site[0].name));
  const sessionOf = (req) => {
    const m = /(?:^|;\s*)orvweb=([0-9a-f]+)/.exec(req.headers.cookie || "");
    return m ? sessions.get(m[1]) : undefined;
  };
  const readingsOf = (room) => ({ time: room.time, alarm: room.alarm, readings: room.readings,
    stale: room.state === "stale", failedAt: room.state === "stale" ? stamp() : "",
    error: room.state === "stale" ? room.error : "" });
  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", ...headers });
    res.end(body === undefined ? "" : JSON.stringify(body));
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://mock");
    const body = req.method === "POST" ? await readJson(req) : null;
    if (url.pathname === "/") {
      // The room names written in, as orvweb does.
      const names = JSON.stringify(site.map((r) => r.name)).replace(/</g, "\\u003c");
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      return res.end(readFileSync(pagePath, "utf8").replace('id="room-names">[]</script>',
        `id="room-names">${names}</script>`));
    }
    if (url.pathname === "/api/login" && req.method === "POST") {
      const room = site.find((r) => r.name === (body?.room || site[0].name));
      if (!room || body?.user !== 0 || body?.password !== kPassword)
        return send(res, 401, { error: "密码错误,登录失败!" });
      let id = /(?:^|;\s*)orvweb=([0-9a-f]+)/.exec(req.headers.cookie || "")?.[1];
      if (!id || !sessions.has(id)) { id = randomBytes(16).toString("hex"); sessions.set(id, new Set()); }
      sessions.get(id).add(room.name);
      return send(res, 200, { user: 0 }, { "Set-Cookie": `orvweb=${id}; HttpOnly; SameSite=Strict; Path=/` });
    }
    const session = sessionOf(req);
    const room = roomOf(url);
    if (!session || !room || (url.pathname !== "/api/rooms" && !session.has(room.name))) return send(res, 401, {});
    if (url.pathname === "/api/logout" && req.method === "POST") {
      for (const [id, s] of sessions) if (s === session) sessions.delete(id);
      return send(res, 204);
    }
    if (url.pathname === "/api/rooms")
      return send(res, 200, site.map((r) => session.has(r.name)
        ? { name: r.name, state: r.state, time: r.time, alarm: r.alarm, error: r.error, readings: r.readings }
        : { name: r.name, state: "signed-out", time: "", alarm: "", error: "", readings: [] }));
    if (url.pathname === "/api/readings") return send(res, 200, readingsOf(room));
    if (url.pathname === "/api/settings" && req.method === "POST") {
      settingsSeen.push(body);
      room.readings = readingsWith({ ...valuesOf(room.readings), ...body });
      room.time = stamp();
      push(room);
      return send(res, 200, {});
    }
    if (url.pathname === "/api/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": hello\n\n");
      const l = { res, room: room.name };
      listeners.add(l);
      return req.on("close", () => listeners.delete(l));
    }
    if (url.pathname === "/video.mjpeg") return streamFrames(req, res);
    send(res, 404, { error: "not found" });
  });

  // Parts without Content-Length: the page must find each part's end at the next boundary.
  function streamFrames(req, res) {
    if (video.refused) return send(res, 502, { error: "打开视频失败!" });
    res.writeHead(200, { "Content-Type": `multipart/x-mixed-replace; boundary=${kBoundary}` });
    let n = 0;
    const timer = setInterval(() => {
      if (video.paused) return;
      res.write(`--${kBoundary}\r\nContent-Type: image/jpeg\r\n\r\n`);
      res.write(frames[n++ % frames.length]);
      res.write("\r\n");
    }, 100);
    req.on("close", () => clearInterval(timer));
  }

  function push(room) {
    for (const l of listeners)
      if (l.room === room.name) l.res.write(`event: readings\ndata: ${JSON.stringify(readingsOf(room))}\n\n`);
  }

  await new Promise((done) => server.listen(port, "127.0.0.1", done));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    settingsSeen,
    video,
    // Changes a room as a new query would and pushes it to the open pages.
    update(name, changes) {
      const room = site.find((r) => r.name === name);
      Object.assign(room, changes.room || {});
      if (changes.readings) room.readings = readingsWith({ ...valuesOf(room.readings), ...changes.readings });
      if (room.state !== "stale") room.time = stamp();
      push(room);
    },
    close() {
      for (const l of listeners) l.res.destroy();
      server.closeAllConnections();
      return new Promise((done) => server.close(done));
    },
  };
}

const valuesOf = (readings) => Object.fromEntries(readings.map((r) => [r.key, r.value]));

async function readJson(req) {
  let text = "";
  for await (const chunk of req) if ((text += chunk).length > 65536) return null;
  try { return JSON.parse(text); } catch { return null; }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const mock = await startMock([
    { name: "机房A", state: "ok" },
    { name: "机房B", state: "alarm", alarm: "市电停止电话警报", readings: readingsWith({ mainsStatus: "停电" }) },
    { name: "机房C", state: "stale", error: "与控制器连接失败" },
  ], Number(process.argv[2] || 0));
  console.log(`listening ${mock.url}`);
}
