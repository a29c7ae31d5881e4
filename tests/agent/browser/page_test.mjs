// The agent's page in a real browser (Debian's Chromium, headless, through
// playwright-core): scan a cheque on the virtual scanner and see its MICR
// fields and both sides, unplug the scanner and see the state change, and a
// page of another origin that tries the API and the events and is refused.
// Usage: node page_test.mjs AGENT [SCREENSHOT_FOLDER]
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const [agentProgram, screenshots] = process.argv.slice(2);
const browserPath = process.env.TAVRIN_CHROMIUM || "/usr/bin/chromium";
const tmp = mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "agent-browser-"));
const env = { ...process.env, XDG_CONFIG_HOME: path.join(tmp, "config"), XDG_RUNTIME_DIR: path.join(tmp, "run") };
delete env.TAVRIN_VIRTUAL_SCANNER;
mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
const scenarioFile = path.join(tmp, "scenario.json");
const scenario = (attached) => writeFileSync(scenarioFile, JSON.stringify({ time: "simulated", attached }));
scenario(true);

const log = [];
const agent = spawn(agentProgram, ["--port", "0", "--virtual", scenarioFile], { env, stdio: ["ignore", "ignore", "pipe"] });
const port = await new Promise((resolve, reject) => {
  let text = "";
  agent.stderr.setEncoding("utf8");
  agent.stderr.on("data", (chunk) => {
    text += chunk;
    log.push(...chunk.split("\n").filter(Boolean));
    const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
    if (m) resolve(Number(m[1]));
  });
  agent.on("exit", (code) => reject(new Error("the agent stopped (" + code + "): " + text)));
  setTimeout(() => reject(new Error("the agent did not start: " + text)), 20000);
});
const token = execFileSync(agentProgram, ["--token"], { env, encoding: "utf8" }).trim();
const agentUrl = `http://127.0.0.1:${port}`;
const documents = async () =>
  (await (await fetch(agentUrl + "/v1/documents", { headers: { Authorization: "Bearer " + token } })).json()).documents;

// Another site on this machine: it even knows the token, and still must not
// scan, read a document or open the events.
const attackerPage = `<!doctype html><title>other site</title><script>
const token = ${JSON.stringify(token)}, agent = ${JSON.stringify(agentUrl)};
async function attempt(f) { try { const r = await f(); return "status " + r.status; } catch (e) { return "blocked"; } }
window.results = (async () => ({
  scan: await attempt(() => fetch(agent + "/v1/scan", { method: "POST", headers: { Authorization: "Bearer " + token,
    "Content-Type": "application/json" }, body: "{}" })),
  document: await attempt(() => fetch(agent + "/v1/documents/000001/front.png", { headers: { Authorization: "Bearer " + token } })),
  simplePost: await attempt(() => fetch(agent + "/v1/scan", { method: "POST", mode: "no-cors", body: "{}" })),
  page: await attempt(() => fetch(agent + "/")),
  events: await new Promise((done) => {
    const ws = new WebSocket(agent.replace("http", "ws") + "/v1/events", ["tavrin.v1", "tavrin-token." + token]);
    ws.onmessage = () => done("message received");
    ws.onclose = (e) => done("closed " + e.code);
  }),
}))();
</script>`;
const attacker = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/html" });
  res.end(attackerPage);
});
await new Promise((r) => attacker.listen(0, "127.0.0.1", r));
const attackerUrl = `http://localhost:${attacker.address().port}/`;

const browser = await chromium.launch({
  executablePath: browserPath,
  headless: true,
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const consoleErrors = [];
  page.on("pageerror", (e) => consoleErrors.push(e.message));

  await page.goto(agentUrl + "/");
  await page.locator("#scanner-state", { hasText: "Ready" }).waitFor({ timeout: 10000 });
  await page.click("#scan");
  await page.locator("#micr-routing", { hasText: "123456789" }).waitFor({ timeout: 10000 });
  assert.equal(await page.textContent("#micr-account"), "12345678");
  assert.equal(await page.textContent("#micr-check-number"), "001234");
  assert.equal(await page.textContent("#micr-amount"), "0000012500");
  for (const side of ["#front-image", "#back-image"]) {
    await page.waitForFunction((s) => document.querySelector(s).complete && document.querySelector(s).naturalWidth > 0, side);
    const size = await page.$eval(side, (img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(size, [1232, 792], side + " is the full-resolution side");
  }
  // The front has ink on it: the picture is drawn, not blank.
  const dark = await page.$eval("#front-image", (img) => {
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] < 128) n++;
    return n / (c.width * c.height);
  });
  assert.ok(dark > 0.01 && dark < 0.5, "front image has ink (" + dark + ")");
  assert.equal(await page.locator("#batch tr").count(), 1);
  assert.equal(await page.isHidden("#error"), true);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "agent.png") });

  // Unplug: the page says so in words and offers no scan; replug: ready again.
  scenario(false);
  await page.locator("#scanner-state", { hasText: "No scanner" }).waitFor({ timeout: 10000 });
  assert.match(await page.textContent("#error"), /No scanner is connected/);
  assert.equal(await page.isDisabled("#scan"), true);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "agent-unplugged.png") });
  scenario(true);
  await page.locator("#scanner-state", { hasText: "Ready" }).waitFor({ timeout: 10000 });
  assert.equal(await page.isDisabled("#scan"), false);
  assert.deepEqual(consoleErrors, []);

  // The other origin is refused everywhere.
  const other = await browser.newPage();
  await other.goto(attackerUrl);
  const results = await other.evaluate(() => window.results);
  assert.equal(results.scan, "blocked", "scan: " + results.scan);
  assert.equal(results.document, "blocked", "document: " + results.document);
  assert.equal(results.simplePost, "status 0", "an opaque answer only");
  assert.equal(results.page, "blocked", "the page (and its token) cannot be read");
  assert.equal(results.events, "closed 1006", "events: " + results.events);
  assert.equal((await documents()).length, 1, "nothing was scanned for the other site");
  assert.ok(log.some((l) => /refused 403 OPTIONS \/v1\/scan .*origin http:\/\/localhost/.test(l)), "preflight refused");
  assert.ok(log.some((l) => /refused 403 POST \/v1\/scan/.test(l)), "simple POST refused");
  assert.ok(log.some((l) => /refused 403 GET \/v1\/events/.test(l)), "WebSocket refused");
  console.log("page test: scan, MICR fields, both images, unplug and replug, other origin refused");
} catch (e) {
  failed = true;
  console.error(e);
  console.error("agent log:\n" + log.join("\n"));
} finally {
  await browser.close();
  attacker.close();
  agent.kill("SIGTERM");
}
process.exit(failed ? 1 : 0);
