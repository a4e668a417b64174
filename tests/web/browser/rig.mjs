// The real programs for the browser test: ctlsim on a pseudo-terminal with Service on it (each room in a
// program folder of its own, the test camera on), and orvweb over them, all on free loopback ports.
import { spawn, execFile } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, createWriteStream } from "node:fs";
import { tmpdir } from "node:os";
import { connect, createServer } from "node:net";
import path from "node:path";

const bin = process.env.ORV_BIN_DIR || path.resolve("../../../build/bin");
// The room names as the config file holds them (GBK): "机房" is BB FA B7 BF.
const kGbkRoom = Buffer.from([0xbb, 0xfa, 0xb7, 0xbf]);

export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function start(program, args, folder, name) {
  const out = createWriteStream(path.join(folder, `${name}.out`));
  const child = spawn(program, args, { cwd: folder, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => { child.output += d; });
  child.stdout.pipe(out);
  child.stderr.pipe(out);
  child.exited = new Promise((done) => child.on("exit", (code) => done(code)));
  return child;
}

async function stop(child, ms = 5000) {
  if (!child || child.exitCode !== null) return child?.exitCode ?? null;
  child.kill("SIGTERM");
  const code = await Promise.race([child.exited, sleep(ms).then(() => "timeout")]);
  if (code === "timeout") { child.kill("SIGKILL"); await child.exited; }
  return code;
}

// One room: ctlsim and Service below folder; sim(command) talks to the simulator's control socket.
async function startRoom(folder) {
  mkdirSync(path.join(folder, "svc/conf"), { recursive: true });
  const link = path.join(folder, "tty"), control = path.join(folder, "ctl.sock");
  const sim = start(path.join(bin, "ctlsim"), ["--link", link, "--control", control, "--quiet"], folder, "ctlsim");
  await waitFor(() => existsSync(link) && existsSync(control), 10000, "ctlsim's link");
  const port = await freePort(), basePort = await freePort();
  for (const p of ["Service", "orvctl"]) copyFileSync(path.join(bin, p), path.join(folder, "svc", p));
  writeFileSync(path.join(folder, "svc/conf/config.ini"), `[ComPort]\r\nscan=0\r\nports=${link}\r\n` +
    `[serverparam]\r\nserverport=${port}\r\n[TimeInterVal]\r\nWriteAndReadInterval=0\r\ntimeinterval=1\r\n` +
    `[BaseParam]\r\nBasePort=${basePort}\r\ntestcamera=1\r\n`);
  const service = start(path.join(folder, "svc/Service"), [], folder, "service");
  const room = { folder, port, basePort, sim: (command) => simCommand(control, command), processes: [service, sim] };
  await waitFor(async () => (await orvctl(room, ["test"])).code === 0, 30000, "the service to answer");
  return room;
}

function simCommand(socketPath, command) {
  return new Promise((done, fail) => {
    const s = connect(socketPath);
    let reply = "";
    s.setTimeout(5000, () => { s.destroy(); fail(new Error(`ctlsim: no reply to ${command}`)); });
    s.on("connect", () => s.write(command + "\n"));
    s.on("data", (d) => { reply += d; if (reply.includes("\n")) { s.end(); done(reply.trim()); } });
    s.on("error", fail);
  });
}

// orvctl of a room's program folder (its settings name that room's service).
export function orvctl(room, args) {
  return new Promise((done) => execFile(path.join(room.folder, "svc/orvctl"), args, { timeout: 60000 },
    (error, stdout, stderr) => done({ code: error ? error.code ?? 1 : 0, stdout, stderr })));
}

// orvctl query --json as the desktop would show it: label -> the value's text exactly as printed.
export async function queryTexts(room) {
  const { code, stdout, stderr } = await orvctl(room, ["query", "--json"]);
  if (code !== 0) throw new Error(`orvctl query failed: ${stderr}`);
  const texts = {};
  for (const m of stdout.matchAll(/"label":"([^"]*)","value":("[^"]*"|[^,]*),/g))
    texts[m[1]] = m[2].startsWith('"') ? JSON.parse(m[2]) : m[2];
  return texts;
}

// Rooms "机房A" and "机房B" on services of their own, "机房C" on a port where nothing answers; orvweb over
// them with a one-second refresh.
// The folder is short and below /tmp: a unix socket's path must stay under 108 bytes wherever the tree is.
export async function startSite() {
  const work = mkdtempSync(path.join(tmpdir(), "orvweb-rig-"));
  const site = { work, rooms: {}, processes: [] };
  try {
    for (const name of ["A", "B"]) {
      site.rooms[name] = await startRoom(path.join(work, `room${name}`));
      site.processes.push(...site.rooms[name].processes);
    }
    const webFolder = path.join(work, "web");
    mkdirSync(path.join(webFolder, "conf"), { recursive: true });
    copyFileSync(path.join(bin, "orvweb"), path.join(webFolder, "orvweb"));
    const a = site.rooms.A, b = site.rooms.B, dead = await freePort();
    const listen = await freePort();
    const line = (letter, text) => Buffer.concat([kGbkRoom, Buffer.from(`${letter}=${text}\r\n`)]);
    writeFileSync(path.join(webFolder, "conf/config.ini"), Buffer.concat([
      Buffer.from(`[serverparam]\r\nserverip=127.0.0.1\r\nserverport=${a.port}\r\n[BaseParam]\r\nBasePort=${a.basePort}\r\n`),
      Buffer.from(`[web]\r\nlisten=127.0.0.1:${listen}\r\nrefresh=1\r\n` +
        `paramlog=${path.join(a.folder, "svc/data/log/QueryParam.log")}\r\n[rooms]\r\n`),
      line("A", `127.0.0.1:${a.port},${a.basePort}`), line("B", `127.0.0.1:${b.port},${b.basePort}`),
      line("C", `127.0.0.1:${dead}`)]));
    const web = start(path.join(webFolder, "orvweb"), [], webFolder, "orvweb");
    site.processes.unshift(web);
    await waitFor(() => web.output.includes(`listening http://127.0.0.1:${listen}/`) || web.exitCode !== null,
      15000, "orvweb to listen");
    if (web.exitCode !== null) throw new Error(`orvweb ended with ${web.exitCode}: ${web.output}`);
    site.url = `http://127.0.0.1:${listen}/`;
    site.web = web;
    return site;
  } catch (e) {
    await stopSite(site, true);
    throw e;
  }
}

// Stops every program, orvweb first; their exit codes (each must end by itself on SIGTERM). The folder goes
// unless keep is set (a failed run leaves the programs' output there).
export async function stopSite(site, keep = false) {
  const codes = [];
  for (const p of site.processes) codes.push(await stop(p));
  if (keep) console.log(`the programs' output: ${site.work}`);
  else rmSync(site.work, { recursive: true, force: true });
  return codes;
}
