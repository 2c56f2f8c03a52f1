// What the page's browser tests and benchmark share: programs started and stopped, JSON
// over HTTP, bounded waits, and chromium's flags.
"use strict";

const childProcess = require("node:child_process");
const http = require("node:http");

const started = [];

// Chromium as Debian installs it, headless, as root, asking nothing of the network.
// (playwright-core gives each launch a fresh profile directory of its own.)
function browserArgs() {
  return ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run"];
}

// A program started; with `ready`, the promise waits (15 s at most) until a line of its
// output matches.
function startProcess(program, args, ready) {
  const child = childProcess.spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
  started.push(child);
  let output = "";
  const collect = (chunk) => {
    if (output.length < 65536) output += chunk;
  };
  child.stdout.on("data", collect);
  child.stderr.on("data", collect);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(program + " did not start:\n" + output)), 15000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(program + " ended with " + code + ":\n" + output));
    });
    if (!ready) {
      clearTimeout(timer);
      resolve(child);
      return;
    }
    const look = () => {
      if (ready.test(output)) {
        clearTimeout(timer);
        resolve(child);
      }
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
  });
}

// Stops a program started here and waits (10 s at most) until it has ended.
function stopProcess(child) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
      return;
    }
    const timer = setTimeout(() => reject(new Error("a program did not stop")), 10000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

function stopAll() {
  for (const child of started) {
    if (child.exitCode === null) child.kill("SIGTERM");
  }
}

// The body of a GET answered 200.
function getText(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { timeout: 5000 }, (answer) => {
      let body = "";
      answer.setEncoding("utf8");
      answer.on("data", (chunk) => { body += chunk; });
      answer.on("end", () => {
        if (answer.statusCode === 200) resolve(body);
        else reject(new Error(url + ": " + answer.statusCode + " " + body.slice(0, 200)));
      });
    });
    request.on("timeout", () => request.destroy(new Error(url + ": no answer")));
    request.on("error", reject);
  });
}

async function getJson(url) {
  const body = await getText(url);
  try {
    return JSON.parse(body);
  } catch (error) {
    throw new Error(url + ": " + body.slice(0, 200));
  }
}

// Waits until `check` resolves true, asking every 100 ms, for at most `ms`.
async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch (error) {
      // not yet
    }
    if (Date.now() > end) throw new Error("waited " + ms + " ms in vain for " + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

module.exports = { browserArgs, getJson, getText, startProcess, stopAll, stopProcess, waitFor };
