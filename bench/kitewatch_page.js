// kitewatch's page with a fleet of many servers in headless chromium, beside its floor,
// round by round (bench/kitewatch_page.sh runs it inside its network namespace):
//  - from navigation to the whole table drawn: kitewatch's page against a static page
//    holding the same table, generated from the same /api/fleet document, with the same
//    style sheet, served on the same origin;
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
const { browserArgs, getJson } = require(path.join(__dirname, "../tests/browser/page_support"));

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

const kWords = { "out-of-paper": ["out of paper", "paper-out"], "off-line": ["off line", "offline"],
  "printing": ["printing", "printing"], "ready": ["ready", "ready"] };

function escape(text) {
  return String(text === null || text === undefined ? "" : text).replace(/[&<>"]/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" })[c]);
}

// The floor: the page's table as static HTML, rows in the page's order.
function staticPage(fleet) {
  const rank = (server) => {
    if (server.state !== "ok") return 0;
    let r = 4;
    for (const q of server.queues || []) {
      r = Math.min(r, { "out-of-paper": 1, "off-line": 2, "printing": 3, "ready": 4 }[q.state] || 2);
    }
    return r;
  };
  const servers = fleet.servers.slice().sort((a, b) => rank(a) - rank(b) ||
    String(a.host).localeCompare(String(b.host), undefined, { numeric: true }));
  const rows = servers.map((server) => {
    const queues = {};
    for (const q of server.queues || []) queues[q.port] = q;
    const ports = ["LPT1", "LPT2", "COM1", "COM2"].map((port) => {
      const q = queues[port];
      if (!q) return "<td class=\"port\"><span class=\"absent\">\u2014</span><span class=\"job\"></span></td>";
      const [words, className] = kWords[q.state] || [q.state, "other"];
      const job = q.job ? `${q.job.file} \u00b7 ${q.job.user}@${q.job.host}` : "";
      return `<td class="port"><span class="badge ${className}">${escape(words)}</span>` +
        `<span class="job">${escape(job)}</span></td>`;
    }).join("");
    return `<tr><td class="host"><a href="#server=${encodeURIComponent(server.host)}">` +
      `${escape(server.host)}</a></td><td class="state"><span class="badge up">answering</span>` +
      `<span class="why"></span></td><td class="model">${escape(server.model)}</td>` +
      `<td class="serial">${escape(server.serial)}</td><td class="address">` +
      `${escape(server.address)}</td>${ports}</tr>`;
  }).join("\n");
  const heads = ["Server", "State", "Model", "Serial", "Address", "LPT1", "LPT2", "COM1", "COM2"]
    .map((name) => `<th aria-sort="none"><button type="button">${name}</button></th>`).join("");
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title>" +
    "<link rel=\"stylesheet\" href=\"/assets/kitewatch.css\"></head><body><header><h1>kitewatch</h1>" +
    `<p id="summary">${fleet.servers.length} servers</p></header><main id="list-view">` +
    "<div class=\"tools\"><label for=\"filter\">Filter</label><input type=\"search\" id=\"filter\">" +
    `</div><table id="fleet"><thead><tr>${heads}</tr></thead><tbody>\n${rows}\n</tbody></table>` +
    "</main></body></html>";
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
  const floor = staticPage(fleet);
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
