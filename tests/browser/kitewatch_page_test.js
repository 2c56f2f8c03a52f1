// kitewatch's page in Debian's chromium (headless, driven by playwright-core), against
// corvane-sim and kitewatch instances on loopback addresses of this test's own
// (127.3.190.x): one with --allow-actions, one without, and one that is stopped and
// started again.
//
//   node kitewatch_page_test.js BIN_DIR [PICTURES_DIR]
//
// NODE_PATH names the node_modules that holds playwright-core. The pictures of the page
// without script, before its script has read anything and with durations go to
// PICTURES_DIR (by default the test's own directory, removed at the end). Exit status 0 when every case passed.
"use strict";

const { chromium } = require("playwright-core");
const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { browserArgs, getJson, startProcess, stopAll, stopProcess, waitFor } =
  require("./page_support");

const bin = process.argv[2];
const here = "127.3.190.1";
const withActions = `http://${here}:19621`;
const withoutActions = `http://${here}:19622`;
const restarted = `http://${here}:19623`;
const xss = "<img src=x onerror=alert(1)>";
const devices = [
  "03212345 127.3.190.2 offline=com2 job=lpt1:report.ps:anna:ws7:250000 " +
    "job=lpt1:second.ps:bob:ws8:1200",
  "04412345 127.3.190.3 paper-out=lpt1",
  "06212345 127.3.190.4",
].join("\n");
// Problems first: the refused address, out of paper, off line, ready.
const hosts = ["127.3.190.4", "127.3.190.2", "127.3.190.9", "127.3.190.3"];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kitewatch-page-"));
const admin = path.join(dir, "admin");
const pictures = process.argv[3] || dir;
let restartedKitewatch = null;

function simctl(...args) {
  childProcess.execFileSync(path.join(bin, "corvane-simctl"), ["--admin", admin, ...args],
    { timeout: 10000, stdio: "pipe" });
}

async function pollNumber(base) {
  const fleet = await getJson(base + "/api/fleet");
  return (fleet.poll && fleet.poll.number) || 0;
}

// The page at `base` once it has drawn a poll; dialogs (an alert would be a script run
// from data) are counted.
async function openPage(browser, base, hash = "") {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.dialogs = 0;
  page.on("dialog", (dialog) => {
    page.dialogs += 1;
    dialog.dismiss().catch(() => {});
  });
  page.scriptErrors = [];
  page.on("pageerror", (error) => page.scriptErrors.push(String(error)));
  await page.goto(base + "/" + hash);
  await page.waitForSelector("body[data-poll]", { state: "attached" });
  return page;
}

function column(page, index) {
  return page.$$eval(`#fleet tbody tr:not([hidden]) td:nth-child(${index})`,
    (cells) => cells.map((cell) => cell.textContent));
}

function rowOf(page, host) {
  return page.locator("#fleet tbody tr").filter({ has: page.locator(`td.host a:text-is("${host}")`) });
}

// The table as it stands: each row's cells, each cell as its spans' classes and texts
// and the link's address.
function tableOf(page) {
  return page.$$eval("#fleet tbody tr", (rows) => rows.map((row) => [...row.cells].map((cell) =>
    [...cell.querySelectorAll("span, a")].map((node) =>
      [node.className, node.textContent, node.getAttribute("href")].join("|")).join(" "))));
}

function kitewatchArgs(base, extra = []) {
  return ["--hosts", path.join(dir, "corvane.ini"), "--listen", base.slice("http://".length),
    "--interval", "1", "--timeout", "0.5", ...extra];
}

// Waits until the row of `host` shows `words` in the badge of port `index` (0 LPT1).
function portShows(page, host, index, words) {
  return page.waitForFunction(([name, at, text]) => {
    const link = [...document.querySelectorAll("#fleet td.host a")]
      .find((a) => a.textContent === name);
    return link && link.closest("tr").querySelectorAll("td.port .badge, td.port .absent")[at]
      .textContent === text;
  }, [host, index, words], { timeout: 15000 });
}

const cases = [
  ["rows come problems first, with their badges, jobs and summary", async (browser) => {
    const page = await openPage(browser, withoutActions);
    assert.deepEqual(await column(page, 1), ["127.3.190.9", "127.3.190.3", "127.3.190.2",
      "127.3.190.4"]);
    assert.match(await rowOf(page, "127.3.190.9").locator("td.state").textContent(),
      /no answer.*refused/i);
    const finance = rowOf(page, "127.3.190.2");
    // The state in kitectl's words, as the service sends them; a server that answers
    // shows the worst problem of its ports and where it is.
    // (how long it has lasted is the durations case's: here at most "for under 1 min")
    const stateOf = async (row) => {
      const [words, where, lasted] = await row.locator("td.state span").allTextContents();
      assert.match(lasted, /^(for under 1 min)?$/);
      return [words, where];
    };
    assert.deepEqual(await stateOf(finance), ["off line", "COM2"]);
    assert.deepEqual(await stateOf(rowOf(page, "127.3.190.3")), ["out of paper", "LPT1"]);
    assert.equal(await rowOf(page, "127.3.190.4").locator("td.state").textContent(), "ok");
    assert.equal(await finance.locator("td.serial").textContent(), "03212345");
    assert.match(await finance.locator("td.port").nth(0).textContent(),
      /^printingreport\.ps \u00b7 anna@ws7(in hand for under 1 min)?$/);
    assert.equal(await finance.locator("td.port .badge").nth(3).textContent(), "off line");
    assert.equal(await rowOf(page, "127.3.190.3").locator("td.port .badge").nth(0).textContent(),
      "out of paper");
    const figures = await page.$$eval("#summary [data-figure]", (spans) =>
      Object.fromEntries(spans.map((span) => [span.dataset.figure, span.firstChild.textContent])));
    assert.deepEqual(figures, { "servers": "4", "not-answering": "1", "offline": "1",
      "paper-out": "1", "printing": "2", "jobs": "2" });
    assert.match(await page.textContent("#summary"), /last poll .*, \d+\.\d\d s/);
  }],

  ["the filter matches name, serial, address and state", async (browser) => {
    const page = await openPage(browser, withoutActions);
    const table = [
      ["paper", ["127.3.190.3"]],
      ["03212345", ["127.3.190.2"]],
      ["190.4", ["127.3.190.4"]],
      ["off line", ["127.3.190.2"]],
      ["no answer", ["127.3.190.9"]],
      ["nothing like it", []],
      ["", ["127.3.190.9", "127.3.190.3", "127.3.190.2", "127.3.190.4"]],
    ];
    for (const [words, shown] of table) {
      await page.fill("input[type=search]#filter", words);
      assert.deepEqual(await column(page, 1), shown, words);
    }
  }],

  ["any column sorts both ways, from the keyboard too, with aria-sort", async (browser) => {
    const page = await openPage(browser, withoutActions);
    const header = (key) => page.locator(`#fleet thead button[data-key="${key}"]`);
    await header("serial").click();
    assert.deepEqual(await column(page, 4), ["03212345", "04412345", "06212345", ""]);
    assert.equal(await page.getAttribute("#fleet thead th:nth-child(4)", "aria-sort"), "ascending");
    await header("serial").click();
    assert.deepEqual(await column(page, 4), ["", "06212345", "04412345", "03212345"]);
    assert.equal(await page.getAttribute("#fleet thead th:nth-child(4)", "aria-sort"), "descending");
    await header("host").focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await column(page, 1), ["127.3.190.2", "127.3.190.3", "127.3.190.4",
      "127.3.190.9"]);
    assert.equal(await page.getAttribute("#fleet thead th:nth-child(4)", "aria-sort"), "none");
    assert.equal(await page.getAttribute("#fleet thead th:nth-child(1)", "aria-sort"), "ascending");
  }],

  ["a job named as markup is shown as its characters and runs nothing", async (browser) => {
    const page = await openPage(browser, withoutActions);
    const cell = rowOf(page, "127.3.190.3").locator("td.port").nth(2);
    assert.equal(await cell.locator(".job").textContent(), xss + " \u00b7 carl@ws9");
    assert.equal(await page.locator("#fleet img, #server-view img").count(), 0);
    await page.goto(withoutActions + "/#server=127.3.190.3");
    await page.waitForSelector("#server-queues .queue");
    assert.match(await page.textContent("#server-queues"), /<img src=x onerror=alert\(1\)>/);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(page.dialogs, 0);
    assert.deepEqual(page.scriptErrors, []);
  }],

  ["the server view: settings, listed jobs, an hour of response times", async (browser) => {
    const page = await openPage(browser, withoutActions);
    await rowOf(page, "127.3.190.2").locator("td.host a").click();
    assert.equal(new URL(page.url()).hash, "#server=127.3.190.2");
    await page.waitForSelector("#server-identity td");
    assert.equal(await page.isVisible("#list-view"), false);
    const facts = await page.$$eval("#server-identity tr", (rows) =>
      Object.fromEntries(rows.map((row) => [row.cells[0].textContent, row.cells[1].textContent])));
    assert.equal(facts.serial, "03212345");
    assert.equal(facts.address, "127.3.190.2");
    assert.equal(facts.ports, "LPT1 LPT2 COM1 COM2");
    assert.equal(await page.locator("#server-ports tbody tr").count(), 4);
    const lpt1 = page.locator("#server-queues .queue").first();
    assert.match(await lpt1.locator(".queue-head").textContent(),
      /^LPT1 printing \d+ jobs? in hand: report\.ps \u00b7 anna@ws7( in hand for under 1 min)?$/);
    const listed = await lpt1.locator("table.jobs tbody tr").first().locator("td").allTextContents();
    assert.deepEqual(listed.slice(0, 2), ["active", "anna"]);
    await page.waitForSelector("svg.history polyline, svg.history circle", { timeout: 15000 });
    assert.match(await page.textContent(".history-words"), /\d+ polls; last \d+\.\d ms/);
    await page.click("#server-view a[href='#']");
    assert.equal(await page.isVisible("#fleet"), true);
  }],

  ["a state changed on the server appears without a reload", async (browser) => {
    const page = await openPage(browser, withoutActions);
    await page.evaluate(() => { window.keptFromBefore = true; });
    const badge = rowOf(page, "127.3.190.4").locator("td.port .badge").nth(0);
    assert.equal(await badge.textContent(), "ready");
    simctl("offline", "06212345", "lpt1", "on");
    try {
      await page.waitForFunction(() => {
        const link = [...document.querySelectorAll("#fleet td.host a")]
          .find((a) => a.textContent === "127.3.190.4");
        return link && link.closest("tr").querySelector("td.port .badge").textContent === "off line";
      }, null, { timeout: 15000 });
      assert.equal(await page.evaluate(() => window.keptFromBefore), true);
      assert.deepEqual(await column(page, 1), ["127.3.190.9", "127.3.190.3", "127.3.190.2",
        "127.3.190.4"]);
      assert.equal(await page.textContent("#summary [data-figure=offline] strong"), "2");
    } finally {
      simctl("offline", "06212345", "lpt1", "off");
    }
  }],

  ["without --allow-actions the page offers no cancel", async (browser) => {
    const page = await openPage(browser, withoutActions);
    assert.equal(await page.locator("button.cancel").count(), 0);
    await page.goto(withoutActions + "/#server=127.3.190.2");
    await page.waitForSelector("#server-queues .queue");
    assert.equal(await page.locator("button.cancel").count(), 0);
  }],

  ["with --allow-actions the job in hand is cancelled and the page stays on the list",
    async (browser) => {
      const page = await openPage(browser, withActions);
      const cell = rowOf(page, "127.3.190.2").locator("td.port").nth(0);
      const button = cell.locator("button.cancel");
      assert.equal(await page.locator("button.cancel").count(), 2);
      await button.click();
      assert.equal(await button.textContent(), "Cancel the job?");
      await button.click();
      await page.waitForSelector("#message:not([hidden])");
      assert.match(await page.textContent("#message"), /^127\.3\.190\.2 LPT1: .*report\.ps/);
      assert.equal(new URL(page.url()).hash, "");
      await page.waitForFunction(() => {
        const link = [...document.querySelectorAll("#fleet td.host a")]
          .find((a) => a.textContent === "127.3.190.2");
        return link && /second\.ps/.test(link.closest("tr").querySelector("td.port").textContent);
      }, null, { timeout: 15000 });
    }],

  ["the service sends the rows the script draws: without script, and before it has read",
    async (browser) => {
      const live = await openPage(browser, withoutActions);
      const drawn = await tableOf(live);
      assert.equal(drawn.length, 4);
      // No script: the same rows, and the page says how it stays current.
      const context = await browser.browser().newContext({ javaScriptEnabled: false,
        viewport: { width: 1280, height: 800 } });
      try {
        const still = await context.newPage();
        await still.goto(withoutActions + "/");
        assert.deepEqual(await tableOf(still), drawn);
        assert.match(await still.textContent("#summary"), /^4 servers1 not answering.*last poll/);
        assert.match(await still.textContent("body"), /Without JavaScript[^]*every 30 s/);
        await still.screenshot({ path: path.join(pictures, "page-without-script.png") });
      } finally {
        await context.close();
      }
      // A wallboard's screenshot as the page loads, before the script has read anything:
      // the rows are there, on the screen.
      const board = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      const held = [];
      await board.route(/\/(api\/|events)/, (route) => { held.push(route); });
      await board.goto(withoutActions + "/", { waitUntil: "load" });
      try {
        assert.deepEqual(await tableOf(board), drawn);
        for (const row of await board.locator("#fleet tbody tr").all()) {
          const box = await row.boundingBox();
          assert.ok(box && box.height > 0 && box.y + box.height <= 800, "a row on the screen");
        }
        await board.screenshot({ path: path.join(pictures, "page-wallboard.png") });
        assert.ok(held.length > 0 && !(await board.evaluate(() => document.body.dataset.poll)));
      } finally {
        for (const route of held) await route.abort().catch(() => {});
      }
    }],

  ["with --desired: a badge and the location in the row, the differences in the server view",
    async (browser) => {
      const desired = path.join(dir, "desired.yaml");
      fs.writeFileSync(desired, [
        "servers:",
        "  127.3.190.4:",
        "    serial: \"06212345\"",
        "    location: \"" + xss + " desk 3\"",
        "    ports:",
        "      LPT1: {postscript: true}",
        "  127.3.190.3:",
        "    serial: \"04499999\"",
      ].join("\n") + "\n");
      const base = `http://${here}:19624`;
      await startProcess(path.join(bin, "kitewatch"), kitewatchArgs(base, ["--desired", desired]));
      await waitFor(async () => (await pollNumber(base)) >= 1, 15000, "kitewatch's first poll");
      const page = await openPage(browser, base);
      const host = (name) => rowOf(page, name).locator("td.host span").allTextContents();
      assert.deepEqual(await host("127.3.190.4"),
        [xss + " desk 3", "differs from the desired settings"]);
      assert.deepEqual(await host("127.3.190.3"), ["", "another box than the desired settings name"]);
      assert.deepEqual(await host("127.3.190.2"), ["", ""]);
      assert.equal(await page.locator("#fleet tbody .badge.drift").count(), 2);
      // The service's rows are the script's.
      const drawn = await tableOf(page);
      const context = await browser.browser().newContext({ javaScriptEnabled: false });
      try {
        const still = await context.newPage();
        await still.goto(base + "/");
        assert.deepEqual(await tableOf(still), drawn);
      } finally {
        await context.close();
      }
      await rowOf(page, "127.3.190.4").locator("td.host a").click();
      await page.waitForSelector("#server-identity td");
      const facts = await page.$$eval("#server-identity tr", (rows) =>
        Object.fromEntries(rows.map((row) => [row.cells[0].textContent, row.cells[1].textContent])));
      assert.equal(facts.location, xss + " desk 3");
      assert.equal(facts["desired settings"], "1 field differs");
      assert.equal(facts["ports.LPT1.postscript"], "false \u2192 true (desired)");
      assert.equal(page.dialogs, 0);
    }],

  ["how long each problem and each job in hand has lasted, in the table and the server view",
    async (browser) => {
      const fleet = await getJson(withoutActions + "/api/fleet");
      const now = fleet.poll.time;
      const index = fleet.servers.findIndex((server) => server.host === "127.3.190.2");
      fleet.watch = fleet.servers.map((server) => ({ host: server.host, answered_since: now - 600,
        ports: {} }));
      fleet.watch[index].ports = { LPT1: { state_since: now - 60, job_since: now - 35 * 60 },
        COM2: { state_since: now - (2 * 3600 + 10 * 60), job_since: null } };
      const server = await getJson(withoutActions + "/api/server?host=127.3.190.2");
      for (const queue of server.queues) {
        queue.state_since = fleet.watch[index].ports[queue.port]?.state_since ?? null;
        queue.job_since = fleet.watch[index].ports[queue.port]?.job_since ?? null;
      }
      const page = await browser.newPage();
      await page.route(/\/api\/fleet$/, (route) => route.fulfill({ status: 200,
        contentType: "application/json", body: JSON.stringify(fleet) }));
      await page.route(/\/api\/server\?/, (route) => route.fulfill({ status: 200,
        contentType: "application/json", body: JSON.stringify(server) }));
      await page.goto(withoutActions + "/");
      await page.waitForSelector("body[data-poll]", { state: "attached" });
      const finance = rowOf(page, "127.3.190.2");
      assert.deepEqual(await finance.locator("td.state span").allTextContents(),
        ["off line", "COM2", "for 2 h 10 min"]);
      const lpt1 = finance.locator("td.port").nth(0);
      // Printing is no problem: no time for its state, but for the job in hand.
      const [state, since, job, held] = await lpt1.locator("span").allTextContents();
      assert.deepEqual([state, since, held], ["printing", "", "in hand for 35 min"]);
      assert.match(job, /\.ps \u00b7 \w+@ws\d$/);
      assert.equal(await finance.locator("td.port .since").nth(3).textContent(), "for 2 h 10 min");
      assert.deepEqual(await rowOf(page, "127.3.190.9").locator("td.state span").allTextContents(),
        ["no answer", "Connection refused", "for 10 min"]);
      assert.equal(await rowOf(page, "127.3.190.4").locator("td.state").textContent(), "ok");
      await page.screenshot({ path: path.join(pictures, "page-durations.png") });
      await finance.locator("td.host a").click();
      await page.waitForSelector("#server-queues .queue");
      assert.match(await page.textContent("#server-queues .queue:first-child .queue-head"),
        /in hand: \S+\.ps \u00b7 \w+@ws\d in hand for 35 min$/);
      assert.match(await page.textContent("#server-queues"), /COM2 off line for 2 h 10 min/);
    }],

  ["a fragment that names no server shows the fleet", async (browser) => {
    const page = await openPage(browser, withoutActions, "#server=100%");
    for (const fragment of ["#server=100%", "#server=%E0%A4%A", "#server=", "#server=%"]) {
      await page.evaluate((hash) => { location.hash = hash; }, fragment);
      assert.equal(await page.isVisible("#fleet"), true, fragment);
      assert.equal(await page.isVisible("#server-view"), false, fragment);
    }
    assert.equal(await page.locator("#fleet tbody tr").count(), 4);
    assert.deepEqual(page.scriptErrors, []);
  }],

  ["an address with credentials: the page says the browser refuses to read with them",
    async (browser) => {
      const page = await browser.newPage();
      page.scriptErrors = [];
      page.on("pageerror", (error) => page.scriptErrors.push(String(error)));
      await page.goto(`http://anna:secret@${here}:19622/`);
      await page.waitForSelector("#message:not([hidden])");
      const message = await page.textContent("#message");
      assert.match(message, /browser does not let the page read kitewatch while the address holds a user name or password/);
      assert.match(message, new RegExp(`open http://${here.replace(/\./g, "\\.")}:19622/ `));
      assert.doesNotMatch(message, /kitewatch did not answer/);
      assert.equal(await page.locator("#fleet tbody tr").count(), 4);
      assert.deepEqual(page.scriptErrors, []);
    }],

  ["the page reconnects after kitewatch restarts, and one opened while events fail updates",
    async (browser) => {
      const page = await openPage(browser, restarted);
      await page.evaluate(() => { window.keptFromBefore = true; });
      await stopProcess(restartedKitewatch);
      await page.waitForFunction(() =>
        /reconnecting in \d+ s/.test(document.getElementById("message").textContent), null,
      { timeout: 10000 });
      restartedKitewatch = await startProcess(path.join(bin, "kitewatch"), kitewatchArgs(restarted));
      // A page opened now gets its first two event streams refused.
      const late = await browser.newPage();
      let refused = 0;
      await late.route(/\/events$/, (route) => {
        if (refused >= 2) return route.continue();
        refused += 1;
        return route.fulfill({ status: 503, contentType: "text/plain", body: "busy\n" });
      });
      await waitFor(async () => (await pollNumber(restarted)) >= 1, 15000, "the first poll again");
      await late.goto(restarted + "/");
      await late.waitForFunction(() =>
        /reconnecting/.test(document.getElementById("message").textContent), null, { timeout: 10000 });
      await page.waitForSelector("#message", { state: "hidden", timeout: 15000 });
      simctl("offline", "06212345", "lpt2", "on");
      try {
        await portShows(page, "127.3.190.4", 1, "off line");
        await portShows(late, "127.3.190.4", 1, "off line");
        assert.equal(refused, 2);
        assert.equal(await late.isVisible("#message"), false);
        assert.equal(await page.evaluate(() => window.keptFromBefore), true);
      } finally {
        simctl("offline", "06212345", "lpt2", "off");
      }
    }],
];

async function main() {
  fs.mkdirSync(pictures, { recursive: true });
  fs.writeFileSync(path.join(dir, "devices.conf"), devices + "\n");
  fs.writeFileSync(path.join(dir, "corvane.ini"), hosts.join("\n") + "\n");
  await startProcess(path.join(bin, "corvane-sim"), ["--devices", path.join(dir, "devices.conf"),
    "--admin", admin, "--print-rate", "0", "--quiet"], /corvane-sim ready/);
  simctl("add-job", "04412345", "com1", xss, "carl", "ws9", "100");
  for (const [base, extra] of [[withActions, ["--allow-actions"]], [withoutActions, []],
    [restarted, []]]) {
    const child = await startProcess(path.join(bin, "kitewatch"), kitewatchArgs(base, extra));
    if (base === restarted) restartedKitewatch = child;
    await waitFor(async () => (await pollNumber(base)) >= 1, 15000, "kitewatch's first poll");
  }
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium", headless: true,
    args: browserArgs(),
  });
  let failed = 0;
  try {
    for (const [name, run] of cases) {
      const context = await browser.newContext();
      context.setDefaultTimeout(10000);
      try {
        await run(context);
        console.log("ok      " + name);
      } catch (error) {
        failed += 1;
        console.log("FAILED  " + name + "\n" + (error.stack || error));
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
  }
  return failed;
}

main().then((failed) => {
  stopAll();
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(failed ? failed + " of " + cases.length + " cases failed" : "all cases passed");
  process.exit(failed ? 1 : 0);
}, (error) => {
  stopAll();
  console.error(error.stack || error);
  process.exit(1);
});
