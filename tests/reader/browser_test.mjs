// browser_test.mjs - loads kelcap's view folders in headless Chromium, served from 127.0.0.1:
// the overview page shows every frame and one lane per custom value, and the flame-graph viewer
// opens each export with no console error, its sandwich view agreeing with the reader's totals.
// Usage: node browser_test.mjs CHROMIUM SHOTS-DIR NAME=VIEW-DIR=EXPECTED.json...
import { createRequire } from "module";
import fs from "fs";
import http from "http";
import path from "path";
import { fileURLToPath } from "url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "..", "reader", "package.json"));
const puppeteer = require("puppeteer-core");

const [chromium, shots, ...views] = process.argv.slice(2);
const failures = [];
let checks = 0;
function check(ok, what) {
  checks++;
  if (!ok) failures.push(what);
  console.log((ok ? "ok   " : "FAIL ") + what);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json",
  ".png": "image/png", ".jpg": "image/jpeg", ".wasm": "application/wasm", ".woff2": "font/woff2" };
function serve(root) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const file = path.join(root, path.normalize(rel).replace(/^(\.\.[/\\])+/, ""));
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
      res.end(data);
    });
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// "259.73ms (49%)" -> [259730, 5] in the profile's unit (microseconds or bytes), with the
// rounding the display allows.
const SCALE = { "": 1, "µs": 1, us: 1, ms: 1e3, s: 1e6, min: 6e7, b: 1, kb: 1024, mb: 1024 ** 2, gb: 1024 ** 3 };
function parseShown(text) {
  const m = text.trim().match(/^([\d.,]+)\s*([a-zµ]*)/i);
  if (!m) return null;
  const digits = m[1].replace(/,/g, "");
  const decimals = (digits.split(".")[1] || "").length;
  const scale = SCALE[m[2].toLowerCase()];
  if (scale === undefined) return null;
  return [parseFloat(digits) * scale, 0.5 * Math.pow(10, -decimals) * scale + 1e-6];
}

// Every page must work offline: a request to anywhere but the test's server counts as an error.
function watch(page, errors) {
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("request", (r) => {
    const url = r.url();
    if (!/^(data:|blob:|about:|http:\/\/127\.0\.0\.1:)/.test(url)) errors.push("fetched " + url);
  });
}

async function newPage(browser, errors) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  watch(page, errors);
  return page;
}

async function waitText(page, text, ms = 20000) {
  try {
    await page.waitForFunction((t) => document.body && document.body.innerHTML.includes(t), { timeout: ms, polling: 200 }, text);
    return true;
  } catch { return false; }
}

async function clickText(page, text) {
  const [node] = await page.$$(`xpath/.//*[normalize-space(text())=${JSON.stringify(text)}]`);
  if (!node) return false;
  await node.click();
  return true;
}

// Steps through the viewer's profiles with its "n" key until the title names the one wanted.
async function selectProfile(page, profile) {
  const current = () => page.evaluate(() => {
    const counter = [...document.querySelectorAll("span")].find((e) => /^\(\d+\/\d+\)$/.test(e.textContent.trim()));
    return counter ? counter.parentElement.textContent.replace(counter.textContent, "").trim() : null;
  });
  for (let i = 0; i < 12; i++) {
    if ((await current()) === profile) return true;
    await page.keyboard.press("n");
    await sleep(300);
  }
  return false;
}

async function sandwichRows(page) {
  if (!(await clickText(page, "Sandwich"))) return [];
  await sleep(500);
  return page.$$eval("tr", (trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent))
    .filter((tds) => tds.length === 3 && /\(/.test(tds[0])));
}

// The first rows (heaviest self time first) must be the reader's heaviest names with its totals.
function compareSandwich(label, rows, totals) {
  check(rows.length > 0, `${label}: sandwich view lists functions`);
  const ranked = Object.entries(totals).sort((a, b) => b[1][0] - a[1][0]);
  if (rows.length) check(rows[0][2] === ranked[0][0], `${label}: top name ${rows[0][2]} is the reader's (${ranked[0][0]})`);
  let bad = 0;
  // The per-frame roots of "frame by frame" have no time of their own.
  for (const [totalText, selfText, name] of rows.filter((r) => !/^frame \d+$/.test(r[2])).slice(0, 10)) {
    const want = totals[name];
    const total = parseShown(totalText.replace(/\(.*$/, "")), self = parseShown(selfText.replace(/\(.*$/, ""));
    const ok = want && total && self && Math.abs(total[0] - want[1]) <= total[1] && Math.abs(self[0] - want[0]) <= self[1];
    if (!ok) { bad++; console.log(`     ${name}: shown ${totalText} / ${selfText}, reader ${want}`); }
  }
  check(bad === 0, `${label}: the top ${Math.min(rows.length, 10)} rows' totals equal the reader's`);
}

// Opened from disk, the overview links the viewer to a script form of each profile.
async function fileChecks(browser, dir, name) {
  const errors = [];
  const page = await browser.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto("file://" + path.resolve(dir, "index.html"));
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
  const href = await page.$eval("#open-all", (a) => a.href);
  const viewer = await browser.newPage();
  viewer.on("pageerror", (e) => errors.push(e.message));
  viewer.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await viewer.goto(href);
  const title = await page.evaluate(() => window.KELCAP.capture);
  let shown = false;
  try {
    await viewer.waitForFunction((t) => document.body && document.body.innerText.includes(t + " (1/"),
      { timeout: 20000, polling: 200 }, title);
    shown = true;
  } catch {}
  check(href.includes("localProfilePath=") && shown && errors.length === 0,
    `${name} from file://: the viewer loads the profile's script form${errors.length ? ": " + errors.join(" | ") : ""}`);
  await viewer.close();
  await page.close();
}

async function viewerChecks(browser, base, name, shotsDir, expected, load) {
  const errors = [];
  const page = await newPage(browser, errors);
  const url = `${base}/profiles/${load.file}`;
  await page.goto(`${base}/speedscope/index.html#profileURL=${encodeURIComponent(url)}`);
  const shown = await waitText(page, load.profiles[0]);
  check(shown, `${name} ${load.file}: loads, profile "${load.profiles[0]}" shows`);
  for (const p of load.profiles.slice(1)) check(await waitText(page, p, 2000), `${name} ${load.file}: profile "${p}" listed`);
  for (const [profile, totals] of load.compare) {
    if (profile) check(await selectProfile(page, profile), `${name} ${load.file}: profile "${profile}" selected`);
    compareSandwich(`${name} ${load.file} ${profile || ""}`.trim(), await sandwichRows(page), expected[totals]);
    await page.screenshot({ path: path.join(shotsDir, `viewer-${name}-${load.tag}${profile ? "-" + totals : ""}.png`) });
  }
  check(errors.length === 0, `${name} ${load.file}: no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  await page.close();
}

async function overviewChecks(browser, base, name, shotsDir, expected) {
  const errors = [];
  const page = await newPage(browser, errors);
  await page.goto(`${base}/index.html`);
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
  const bars = await page.$$eval("#frame-bars rect.frame", (r) => r.length);
  check(bars === expected.frames, `${name} overview: ${bars} frame bars, reader has ${expected.frames} frames`);
  const lanes = await page.$$eval(".value-lane", (l) => l.map((e) => e.getAttribute("data-name")));
  check(JSON.stringify(lanes) === JSON.stringify(expected.lanes), `${name} overview: lanes ${lanes.join(", ")}`);
  const thumbs = await page.$$eval("#screenshots img.thumb", (i) => i.filter((e) => e.complete && e.naturalWidth > 0).length);
  check(thumbs === expected.screenshots, `${name} overview: ${thumbs} screenshot thumbnails shown, reader has ${expected.screenshots}`);
  await page.screenshot({ path: path.join(shotsDir, `overview-${name}.png`), fullPage: true });
  // A click on a frame opens the viewer on that frame.
  const popup = new Promise((ok) => browser.once("targetcreated", (t) => ok(t.page())));
  const bar = (await page.$$("#frame-bars rect.frame"))[Math.floor(bars / 2)];
  const frame = await bar.evaluate((r) => r.getAttribute("data-frame"));
  await bar.click();
  const viewer = await popup;
  watch(viewer, errors);
  await viewer.setViewport({ width: 1400, height: 900 });
  const shown = await waitText(viewer, `frame ${frame}`);
  check(shown && viewer.url().includes(`frame-${frame}.speedscope.json`), `${name} overview: clicking frame ${frame} opens it in the viewer`);
  await sleep(500);
  await viewer.screenshot({ path: path.join(shotsDir, `viewer-${name}-frame.png`) });
  await viewer.close();
  check(errors.length === 0, `${name} overview: no console error${errors.length ? ": " + errors.join(" | ") : ""}`);
  await page.close();
}

const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--enable-unsafe-swiftshader", "--no-first-run"] });
try {
  fs.mkdirSync(shots, { recursive: true });
  for (const entry of views) {
    const [name, dir, expectedFile] = entry.split("=");
    const expected = JSON.parse(fs.readFileSync(expectedFile, "utf8"));
    const server = await serve(dir);
    const base = `http://127.0.0.1:${server.address().port}`;
    await overviewChecks(browser, base, name, shots, expected);
    await fileChecks(browser, dir, name);
    const loads = [{ file: "capture.speedscope.json", tag: "speedscope", profiles: ["frame by frame", "all frames"],
      compare: [["", "cpu"]] }];
    if (Object.keys(expected.gc).length) {
      loads[0].profiles.push("GC allocations (bytes)");
      loads[0].compare.push(["GC allocations (bytes)", "gc"]);
    }
    if (name === "mono") {
      loads.push({ file: "capture.trace.json", tag: "trace", profiles: ["kel capture (pid 1), frames (tid 1)", "main thread (tid 2)"],
        compare: [["kel capture (pid 1), main thread (tid 2)", "cpu"]] });
      loads.push({ file: "capture.pb.gz", tag: "pprof", profiles: ["capture.pb.gz"], compare: [["", "cpu"]] });
      loads.push({ file: "capture.folded", tag: "folded", profiles: ["capture.folded"], compare: [["", "cpu"]] });
    }
    for (const load of loads) await viewerChecks(browser, base, name, shots, expected, load);
    server.close();
  }
} finally {
  await browser.close();
}
console.log(`${checks - failures.length} of ${checks} browser checks passed`);
process.exit(failures.length ? 1 : 0);
