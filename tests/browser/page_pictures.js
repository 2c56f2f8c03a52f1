// Pictures of kitewatch's page for the demo: the dashboard and one server's view, taken
// in Debian's chromium (headless) at 1280 x 800.
//
//   node page_pictures.js BASE_URL HOST DASHBOARD.png SERVER.png
//
// NODE_PATH names the node_modules that holds playwright-core.
"use strict";

const { chromium } = require("playwright-core");
const { browserArgs } = require("./page_support");

async function main([base, host, dashboard, server]) {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
    args: browserArgs() });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(15000);
    await page.goto(base + "/");
    await page.waitForSelector("body[data-poll]", { state: "attached" });
    await page.screenshot({ path: dashboard });
    console.log(dashboard);
    await page.goto(base + "/#server=" + encodeURIComponent(host));
    await page.waitForSelector("#server-identity td");
    // A line needs a few polls of history; the picture is taken without one after 20 s.
    await page.waitForSelector("svg.history polyline", { timeout: 20000 }).catch(() => {});
    await page.screenshot({ path: server, fullPage: true });
    console.log(server);
  } finally {
    await browser.close();
  }
}

main(process.argv.slice(2)).catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
