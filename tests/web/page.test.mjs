// The page in Debian's Chromium, headless, driven by playwright-core (no
// browser of its own is ever downloaded): the served site with archives of
// every version, a damaged one, protected ones and a file that is none;
// restore, upgrade, "Restore all", the make-an-archive panel against the
// programs' archives; layout at 200% zoom, dark mode, the keyboard; and not
// one request that leaves 127.0.0.1.  Writes build-web/screenshot.png (and
// screenshot-dark.png), the page with a drawer loaded.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { fixture, report, repo, sitePath } from "./support.mjs";

const require = createRequire(new URL("web/package.json", repo));
const { chromium } = require("playwright-core");
const { unzipSync } = require("fflate");
const { serve } = await import(new URL("web/serve.mjs", repo));

const shots = fileURLToPath(new URL("build-web/", repo));
const CHROMIUM = process.env.QV_CHROMIUM || "/usr/bin/chromium";

let server;
let context;
let page;
let profile;
const requests = [];

// The drawer the page is given: [file name, bytes, version, stored name, status].
const v206 = fixture("v206.QVP");
const DRAWER = [
  ["v206.QVP", v206, "2.06", "REPORT-F.TXT", "ok"],
  ["v206-kelpie.QVP", fixture("v206-kelpie.QVP"), "2.06", "REPORT-F.TXT", "password"],
  ["qvpack-collie.QVP", fixture("qvpack-collie.QVP"), "2.06", "NOTES.TXT", "password"],
  ["rev206.QVP", fixture("rev206.QVP"), "2.06", "REPORT-F.TXT", "ok"],
  ["v204b.QVP", fixture("v204b.QVP"), "2.04B", "REPORT-F.TXT", "ok"],
  ["rev204b.QVP", fixture("rev204b.QVP"), "2.04B", "REPORT-F.TXT", "ok"],
  ["v204.QVP", fixture("v204.QVP"), "2.04", "REPORT-F.TXT", "ok"],
  ["cut.QVP", v206.slice(0, 900), "2.06", "REPORT-F.TXT", "damaged"],
  // Locked, and damaged: the data are checked without the password.
  ["kelpie-cut.QVP", fixture("v206-kelpie.QVP").slice(0, 1000), "2.06", "REPORT-F.TXT", "damaged"],
  ["report-final.txt", report, "", "", "not-an-archive"],
];

function upload([name, bytes]) {
  return { name, mimeType: "application/octet-stream", buffer: Buffer.from(bytes) };
}

function row(file) {
  return page.locator(`tr[data-file="${file}"]`);
}

async function downloadOf(click) {
  const [download] = await Promise.all([page.waitForEvent("download"), click()]);
  return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(await download.path())) };
}

async function answerPassword(password) {
  const dialog = page.locator("#password-dialog");
  await dialog.waitFor({ state: "visible" });
  await page.fill("#password-input", password);
  await page.click("#password-ok");
}

before(async () => {
  server = await serve(sitePath, 0);
  profile = mkdtempSync(join(tmpdir(), "qv-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args,
    acceptDownloads: true,
    timezoneId: "UTC",
    locale: "en-GB",
    viewport: { width: 1280, height: 900 },
  });
  // Every request is recorded (the page's, its worker's); none but the
  // server's may go out, even while a test fails.
  context.on("request", (request) => requests.push(request.url()));
  const origin = new URL(server.url).origin;
  await context.route("**/*", (route) =>
    route.request().url().startsWith(`${origin}/`) ? route.continue() : route.abort("blockedbyclient"),
  );
  page = context.pages()[0] || (await context.newPage());
  page.on("pageerror", (error) => requests.push(`pageerror: ${error.message}`));
  await page.goto(server.url);
  await page.waitForSelector("html[data-ready=true]");
  await page.setInputFiles("#files", DRAWER.map(upload));
  await page.waitForFunction(
    (count) => {
      const rows = [...document.querySelectorAll("#rows tr")];
      return rows.length === count && rows.every((r) => !["pending", "testing"].includes(r.dataset.status));
    },
    DRAWER.length,
    { timeout: 60_000 },
  );
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

describe("the page with a drawer loaded", () => {
  test("shows every file's version, stored name and status", async () => {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, "screenshot.png"), fullPage: true });
    for (const [file, , version, name, status] of DRAWER) {
      const r = row(file);
      assert.equal(await r.getAttribute("data-version"), version, file);
      assert.equal(await r.getAttribute("data-name"), name, file);
      assert.equal(await r.getAttribute("data-status"), status, file);
    }
    assert.match(await row("cut.QVP").innerText(), /damaged: cut short/);
    assert.match(await row("v206.QVP").innerText(), /3,636/);
    assert.match(await row("v206.QVP").innerText(), /5 Mar 2024/);
  });

  test("restores a stored file under its stored name", async () => {
    for (const file of ["v204.QVP", "rev204b.QVP", "v206.QVP"]) {
      const got = await downloadOf(() => row(file).locator('[data-action="restore"]').click());
      assert.equal(got.name, "REPORT-F.TXT", file);
      assert.deepEqual(got.bytes, report, file);
    }
  });

  test("asks for the password of a protected archive until it is right", async () => {
    const download = page.waitForEvent("download");
    await row("v206-kelpie.QVP").locator('[data-action="restore"]').click();
    await answerPassword("collie");
    await page.waitForFunction(() => document.querySelector("#password-error").textContent.includes("not the archive's"));
    await answerPassword("kelpie");
    const got = await download;
    assert.deepEqual(new Uint8Array(readFileSync(await got.path())), report);
    assert.equal(got.suggestedFilename(), "REPORT-F.TXT");
    // Unlocked, the row is tested: OK.
    await row("v206-kelpie.QVP").locator("text=yes (unlocked)").waitFor();
  });

  test("restores what decoded of a damaged archive, marked partial", async () => {
    const got = await downloadOf(() => row("cut.QVP").locator('[data-action="salvage"]').click());
    assert.equal(got.name, "REPORT-F.TXT.partial");
    assert.ok(got.bytes.length > 0 && got.bytes.length < report.length, `${got.bytes.length} bytes`);
    assert.deepEqual(got.bytes, report.subarray(0, got.bytes.length));
    assert.match(await row("cut.QVP").innerText(), /cut short; [\d,]+ of 3,636 bytes decoded before it/);
  });

  test("upgrades an archive, keeping its coded stream", async () => {
    const r = row("v204.QVP");
    await r.locator("select[data-role=upgrade-version]").selectOption("2.06");
    const got = await downloadOf(() => r.locator('[data-action="upgrade"]').click());
    assert.equal(got.name, "v204.QVP");
    const old = fixture("v204.QVP");
    assert.deepEqual(got.bytes.subarray(0, 4), new Uint8Array([3, 0x51, 0x56, 0x32]));
    assert.deepEqual(got.bytes.subarray(48), old.subarray(17));
  });

  test("restores all as one zip, without the damaged or still locked ones", async () => {
    const download = page.waitForEvent("download");
    await page.click("#restore-all");
    // qvpack-collie.QVP is still locked: give up on it.
    await page.locator("#password-dialog").waitFor({ state: "visible" });
    await page.click('#password-dialog button[value="cancel"]');
    const got = await download;
    assert.equal(got.suggestedFilename(), "restored.zip");
    const entries = unzipSync(new Uint8Array(readFileSync(await got.path())));
    const names = Object.keys(entries).sort();
    assert.deepEqual(names, ["REPORT-F.TXT", "REPORT-F~2.TXT", "REPORT-F~3.TXT", "REPORT-F~4.TXT", "REPORT-F~5.TXT", "REPORT-F~6.TXT"]);
    for (const name of names) assert.deepEqual(entries[name], report, name);
    assert.match(await page.locator("#zip-status").innerText(), /all but qvpack-collie\.QVP/);
  });
});

describe("a folder", () => {
  test("is read whole, each file under its path", async () => {
    const drawer = mkdtempSync(join(tmpdir(), "qv-drawer-"));
    try {
      mkdirSync(join(drawer, "old", "older"), { recursive: true });
      writeFileSync(join(drawer, "old", "v204b.QVP"), fixture("v204b.QVP"));
      writeFileSync(join(drawer, "old", "older", "v204.QVP"), fixture("v204.QVP"));
      writeFileSync(join(drawer, "notes.txt"), report);
      await page.setInputFiles("#folder", drawer);
      const base = drawer.split("/").pop();
      const expected = [
        [`${base}/old/v204b.QVP`, "2.04B", "ok"],
        [`${base}/old/older/v204.QVP`, "2.04", "ok"],
        [`${base}/notes.txt`, "", "not-an-archive"],
      ];
      for (const [file, version, status] of expected) {
        await page.waitForSelector(`tr[data-file="${file}"][data-status="${status}"]`);
        assert.equal(await row(file).getAttribute("data-version"), version, file);
      }
    } finally {
      rmSync(drawer, { recursive: true, force: true });
    }
  });
});

describe("making an archive", () => {
  // The page's archive for the same fields as qv's (fixtures/make.sh).
  const CASES = [
    ["2.06", "", false, "v206.QVP"],
    ["2.06", "kelpie", false, "v206-kelpie.QVP"],
    ["2.04B", "", false, "v204b.QVP"],
    ["2.04", "", false, "v204.QVP"],
  ];

  test("shows the stored name and saves qv's bytes for the same fields", async () => {
    await page.setInputFiles("#make-file", upload(["report-final.txt", report]));
    assert.match(await page.locator("#make-name").innerText(), /REPORT-F\.TXT/);
    for (const [version, password, readOnly, expected] of CASES) {
      await page.selectOption("#make-version", version);
      if (version === "2.06") {
        await page.fill("#make-date", "2024-03-05T14:30:22");
        await page.fill("#make-password", password);
        await page.setChecked("#make-readonly", readOnly);
      }
      const got = await downloadOf(() => page.click("#make-save"));
      assert.equal(got.name, "report-final.QVP", expected);
      assert.deepEqual(got.bytes, fixture(expected), expected);
    }
    // Older versions hold no password, date or attributes: the fields say so.
    assert.equal(await page.locator("#make-password").isDisabled(), true);
  });
});

describe("for everyone", () => {
  test("reflows at 200% zoom without sideways scrolling", async () => {
    // 1280 CSS pixels at 200% leave 640.
    await page.setViewportSize({ width: 640, height: 900 });
    await page.screenshot({ path: join(shots, "screenshot-200.png"), fullPage: true });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `scrolls sideways by ${overflow}px`);
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  test("has a dark look when the system asks for one", async () => {
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: "light" });
    const light = await background();
    await page.emulateMedia({ colorScheme: "dark" });
    const dark = await background();
    await page.screenshot({ path: join(shots, "screenshot-dark.png"), fullPage: true });
    await page.emulateMedia({ colorScheme: "light" });
    assert.notEqual(light, dark);
  });

  test("works from the keyboard", async () => {
    await page.focus("#files");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "folder");
    // Details open and close by keyboard.
    await row("v206.QVP").locator('[data-action="details"]').focus();
    await page.keyboard.press("Enter");
    await page.locator("#details-dialog").waitFor({ state: "visible" });
    assert.match(await page.locator("#details-list").innerText(), /Header\s+48 bytes/);
    await page.keyboard.press("Escape");
    await page.locator("#details-dialog").waitFor({ state: "hidden" });
  });

  test("says nothing leaves the machine, and makes no request beyond 127.0.0.1", async () => {
    assert.match(await page.locator("#privacy").innerText(), /Nothing leaves this machine/);
    const origin = new URL(server.url).origin;
    const outside = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith("blob:") && !url.startsWith("data:"));
    assert.deepEqual(outside, []);
    // The page did load its module and the worker's through the server.
    assert.ok(requests.some((url) => url.endsWith("/qv.wasm")));
    assert.ok(requests.some((url) => url.endsWith("/qv-worker.mjs")));
  });
});
