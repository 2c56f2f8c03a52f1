// kitewatch's page with a fleet of many servers in headless chromium, beside its floor,
// round by round (bench/kitewatch_page.sh runs it inside its network namespace):
//  - from navigation to the whole table drawn: kitewatch's page (which comes with the
//    table of the last poll in it, and whose script then draws its own rows in their
//    place) against the same page without its script, served on the same origin;
//  - one live update of every row: the next poll's document (every server's LPT1 state
//    changed) drawn after kitewatch's "poll" event: the page's own "kitewatch-draw"
//    measure (Performance API: the script that brings the summary and every row up to
//    date). (CDP's ScriptDuration was tried and left: it reports less than that measure.)
// Both sides are measured the same way: a requestAnimationFrame loop started before the
// page's own scripts notes the first frame in which the table holds every row.
//
//   node kitewatch_page.js BASE_URL ROUNDS
//
// Prints one line per round: "ROUND PAGE_MS FLOOR_MS DRAW_MS".
"use strict";

const { chromium } = require("playwright-core");
const path = require("node:path");
const { browserArgs, getJson, getText } =
  require(path.join(__dirname, "../tests/browser/page_support"));

const [base, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);

// Notes in window.tableDrawnAt the time of the first frame with `rows` rows in the table.
function watchTable(rows) {
  const look = () => {
    if (document.querySelectorAll("#fleet tbody tr").length >= rows) {
      window.tableDrawnAt = performance.now();
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// The floor: the page as kitewatch serves it, with the same table of the last poll, but
// without its script.
function staticPage(served) {
  return served.replace(/<script[^>]*><\/script>\n?/g, "");
}

// The next poll's document: every server's LPT1 off line when it was not, printing when
// it was, under a poll number never seen.
function changed(fleet, number) {
  const next = JSON.parse(JSON.stringify(fleet));
  next.poll.number = number;
  for (const server of next.servers) {
    for (const q of server.queues || []) {
      if (q.port === "LPT1") q.state = q.state === "off-line" ? "printing" : "off-line";
    }
  }
  return JSON.stringify(next);
}

async function main() {
  const fleet = await getJson(base + "/api/fleet");
  const rows = fleet.servers.length;
  const floor = staticPage(await getText(base + "/"));
  if (!floor.includes("<tbody>\n<tr>")) throw new Error("the page came without its table");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
    args: browserArgs() });
  try {
    for (let round = 0; round <= rounds; round++) {
      const times = {};
      // Turn the order round by round; round 0 is a warm-up.
      for (const side of round % 2 ? ["page", "floor"] : ["floor", "page"]) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        const page = await context.newPage();
        page.setDefaultTimeout(30000);
        await page.addInitScript(watchTable, rows);
        await page.route(base + "/floor.html", (route) =>
          route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: floor }));
        await page.goto(base + (side === "page" ? "/" : "/floor.html"));
        await page.waitForFunction(() => window.tableDrawnAt !== undefined, null, { polling: 50 });
        times[side] = await page.evaluate(() => window.tableDrawnAt);
        if (side === "page") {
          await page.waitForSelector("body[data-poll]", { state: "attached" });
          const number = 1000000 + round;
          const body = changed(fleet, number);
          await page.route(base + "/api/fleet", (route) =>
            route.fulfill({ status: 200, contentType: "application/json", body }));
          await page.waitForSelector(`body[data-poll="${number}"]`, { state: "attached" });
          times.update = await page.evaluate(() =>
            performance.getEntriesByName("kitewatch-draw").pop().duration);
        }
        await context.close();
      }
      if (round > 0) {
        console.log([round, times.page, times.floor, times.update]
          .map((v) => v.toFixed(1)).join(" "));
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
