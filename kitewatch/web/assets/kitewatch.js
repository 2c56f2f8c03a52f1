// kitewatch's page: the fleet of the last poll as a table (problems first, sortable,
// filtered), one server's settings, queues and hour of response times, and cancelling the
// job in hand when the service allows actions. The service sends the page with the table
// of the last poll already in it (kitewatch/page_html.cpp writes the same rows as
// fillRow here); the script reads /api/config, /api/fleet and /api/server, draws its own
// rows in their place and reads again when /events says that a poll completed. When the
// event stream fails or closes, the page says so and opens it again, waiting longer
// after each failure. Rows are made once per server and changed in place. Every text from
// the network or the host file goes in through textContent, never as markup, with the
// characters a page does not show as they are replaced (shown()). The words of a
// server's or a queue's state, and its rank among problems, are the service's
// (/api/config), as kitectl says them; a queue's badge is styled by the state's key.
// How long a problem has lasted is counted to the time of the poll that saw it last.
"use strict";

const kPorts = ["LPT1", "LPT2", "COM1", "COM2"];
const kNoPortRank = 5;
const kCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const kSvg = "http://www.w3.org/2000/svg";
const kHour = 3600;
// The event stream opened again after a failure: first after a second, then twice as
// long each time, at most half a minute, each wait drawn within a quarter of its length
// so that the pages of a room do not come back at once.
const kRetryFirst = 1000;
const kRetryMost = 30000;
// C0 and C1 controls, DEL, and the marks, embeddings, overrides and isolates of
// bidirectional text: shown as U+FFFD, as the service's own rows show them.
const kUnshown = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const kUnshownInLines = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

const page = {
  allowActions: false,
  states: { servers: {}, queues: {} },  // from /api/config
  fleet: null,
  rows: new Map(),   // key (host and its occurrence) -> row
  order: [],         // rows as the table shows them
  sortKey: null,     // null: problems first
  sortDirection: 1,
  filter: "",
  serverHost: null,  // the server view's host, or null for the list
  loading: false,
  again: false,
  drawn: false,      // the script's rows stand in place of the service's
  events: null,      // the EventSource, while open
  failures: 0,       // event streams failed in a row
  messageKind: "",   // what #message is about: "events", "fetch", or "" for the rest
};

function shown(text) {
  return text === null || text === undefined ? "" : String(text).replace(kUnshown, "\ufffd");
}

// How long something has lasted, as the service words it: "under 1 min", "35 min",
// "2 h 10 min", "3 d 4 h".
function durationText(seconds) {
  const minutes = Math.floor(Math.floor(Math.max(seconds, 0)) / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes === 0) return "under 1 min";
  if (hours === 0) return minutes + " min";
  if (days === 0) return hours + " h" + (minutes % 60 ? " " + (minutes % 60) + " min" : "");
  return days + " d" + (hours % 24 ? " " + (hours % 24) + " h" : "");
}

// "PREFIX 2 h 10 min" from `since` to `now` (Unix seconds), or "" when either is unknown.
function lasted(prefix, now, since) {
  return typeof now === "number" && now > 0 && typeof since === "number" && since > 0
    ? prefix + durationText(now - since) : "";
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// A server's state: {words, rank, answering}; a state the service did not name is shown
// by its key, as a server not answering.
function serverState(server) {
  const known = page.states.servers;
  return Object.hasOwn(known, server.state) ? known[server.state]
    : { words: String(server.state), rank: 0, answering: false };
}

// A queue's state: {words, rank}.
function queueState(state) {
  const known = page.states.queues;
  return Object.hasOwn(known, state) ? known[state] : { words: String(state), rank: 2 };
}

function jobText(job) {
  if (!job) return "";
  return shown(job.file + " \u00b7 " + job.user + "@" + job.host);
}

// A state ranked before printing is a problem.
function isProblem(rank) {
  const printing = page.states.queues.printing;
  return rank < (printing ? printing.rank : 3);
}

// Problems first: not answering, out of paper, off line (or a port not read), printing,
// ready; a server answering ranks with its worst queue.
function rankOf(server) {
  const state = serverState(server);
  if (!state.answering) return state.rank;
  let rank = state.rank;
  for (const queue of server.queues || []) rank = Math.min(rank, queueState(queue.state).rank);
  return rank;
}

function addressKey(address) {
  if (!address) return -1;
  const parts = String(address).split(".").map(Number);
  return parts.length === 4 ? ((parts[0] * 256 + parts[1]) * 256 + parts[2]) * 256 + parts[3] : -1;
}

// ---- the table ---------------------------------------------------------------------------

function makeRow(key) {
  const tr = document.createElement("tr");
  const row = { key, tr, values: {}, ports: {} };
  const name = element("td", "host");
  row.link = element("a");
  row.location = element("span", "location");
  row.drift = element("span", "drift");
  name.append(row.link, row.location, row.drift);
  tr.appendChild(name);
  const state = element("td", "state");
  row.stateBadge = element("span", "badge");
  row.stateError = element("span", "why");
  row.stateSince = element("span", "since");
  state.append(row.stateBadge, row.stateError, row.stateSince);
  tr.appendChild(state);
  for (const field of ["model", "serial", "address"]) {
    row[field] = element("td", field);
    tr.appendChild(row[field]);
  }
  for (const port of kPorts) {
    const td = element("td", "port");
    const badge = element("span", "badge");
    const since = element("span", "since");
    const job = element("span", "job");
    const held = element("span", "held");
    td.append(badge, since, job, held);
    tr.appendChild(td);
    row.ports[port] = { td, badge, since, job, held, button: null };
  }
  return row;
}

function set(row, field, node, text) {
  if (row.values[field] === text) return;
  row.values[field] = text;
  node.textContent = text;
}

function setClass(row, field, node, className) {
  if (row.values["class:" + field] === className) return;
  row.values["class:" + field] = className;
  node.className = className;
}

// What a row's state column shows: the server's own state, or for a server that
// answers the worst problem of its ports when that is worse, with the ports it concerns
// and how long it has lasted.
function rowState(server, watch, now) {
  const state = serverState(server);
  if (!state.answering) {
    return { words: state.words, className: "badge down", why: shown(server.error),
      since: lasted("for ", now, watch && watch.answered_since) };
  }
  let worst = null;
  for (const queue of server.queues || []) {
    const rank = queueState(queue.state).rank;
    if (rank < (worst ? queueState(worst.state).rank : state.rank)) worst = queue;
  }
  if (!worst || !isProblem(queueState(worst.state).rank)) {
    return { words: state.words, className: isProblem(state.rank) ? "badge other" : "badge up",
      why: "", since: "" };
  }
  const ports = [];
  let since = 0;
  for (const queue of server.queues) {
    if (queue.state !== worst.state) continue;
    ports.push(queue.port);
    const started = portWatch(watch, queue.port).state_since;
    if (typeof started === "number" && started > 0 && (since === 0 || started < since)) since = started;
  }
  return { words: queueState(worst.state).words, className: "badge " + String(worst.state),
    why: ports.join(", "), since: lasted("for ", now, since) };
}

// The words of a row's badge for the desired settings (the watch's "desired": how many
// fields differ, null when not compared; whether another box answers): "" when in sync or
// not managed.
function driftWords(watch) {
  const desired = watch && watch.desired;
  if (!desired || typeof desired.changes !== "number") return "";
  if (desired.identity_mismatch) return "another box than the desired settings name";
  return desired.changes > 0 ? "differs from the desired settings" : "";
}

// A port's {state_since, job_since} from the fleet's "watch", or {}.
function portWatch(watch, port) {
  return (watch && watch.ports && watch.ports[port]) || {};
}

function fillRow(row, server, watch, now) {
  row.server = server;
  row.rank = rankOf(server);
  const host = String(server.host);
  set(row, "host", row.link, shown(host));
  if (row.values.href !== host) {
    row.values.href = host;
    row.link.href = "#server=" + encodeURIComponent(host);
  }
  const location = watch && watch.desired && typeof watch.desired.location === "string"
    ? shown(watch.desired.location) : "";
  set(row, "location", row.location, location);
  const drift = driftWords(watch);
  set(row, "drift", row.drift, drift);
  setClass(row, "drift", row.drift, drift ? "badge drift" : "drift");
  const { words, answering } = serverState(server);
  const state = rowState(server, watch, now);
  set(row, "state", row.stateBadge, state.words);
  setClass(row, "state", row.stateBadge, state.className);
  set(row, "error", row.stateError, state.why);
  set(row, "since", row.stateSince, state.since);
  set(row, "model", row.model, shown(server.model));
  set(row, "serial", row.serial, shown(server.serial));
  set(row, "address", row.address, shown(server.address));
  const queues = {};
  for (const queue of server.queues || []) queues[queue.port] = queue;
  const search = [host, server.serial || "", server.address || "", words, state.words, location,
    drift];
  row.portKeys = {};
  for (const port of kPorts) {
    const cell = row.ports[port];
    const queue = queues[port];
    if (!queue) {
      set(row, port, cell.badge, answering ? "\u2014" : "");
      setClass(row, port, cell.badge, "absent");
      set(row, port + ":since", cell.since, "");
      set(row, port + ":job", cell.job, "");
      set(row, port + ":held", cell.held, "");
      showCancel(cell, null, host, port);
      row.portKeys[port] = [kNoPortRank, ""];
      continue;
    }
    const { words: text, rank } = queueState(queue.state);
    const times = portWatch(watch, port);
    set(row, port, cell.badge, text);
    setClass(row, port, cell.badge, "badge " + String(queue.state));
    set(row, port + ":since", cell.since, isProblem(rank) ? lasted("for ", now, times.state_since) : "");
    set(row, port + ":job", cell.job, jobText(queue.job));
    set(row, port + ":held", cell.held, queue.job ? lasted("in hand for ", now, times.job_since) : "");
    showCancel(cell, queue.job, host, port, jobNumber(queue));
    row.portKeys[port] = [rank, queue.job ? String(queue.job.file) : ""];
    search.push(port + " " + text);
  }
  row.search = search.join("\n").toLowerCase();
}

// The cancel button by a job in hand, when actions are allowed; a new job gets a new one.
function showCancel(cell, job, host, port, number) {
  const wanted = page.allowActions && job ? host : null;
  if (cell.button && cell.button.dataset.host === wanted && cell.button.dataset.job === number) return;
  if (cell.button) {
    cell.button.remove();
    cell.button = null;
  }
  if (wanted === null) return;
  cell.button = cancelButton(host, port, number);
  cell.td.appendChild(cell.button);
}

// The number the queue lists the job in hand under (its first job), which a cancel names
// so that it removes that job and no other; "" when the queue lists none.
function jobNumber(queue) {
  const first = queue && queue.job && Array.isArray(queue.jobs) ? queue.jobs[0] : null;
  return first && first.number != null ? String(first.number) : "";
}

function cancelButton(host, port, number) {
  const button = element("button", "cancel", "Cancel");
  button.type = "button";
  button.dataset.host = host;
  button.dataset.port = port;
  button.dataset.job = number;
  button.setAttribute("aria-label", "Cancel the job in hand on " + port + " of " + host);
  return button;
}

// Blanks (a server not identified has no model or serial) come after every value.
function compareTexts(a, b) {
  if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
  return kCollator.compare(a, b);
}

function compareRows(a, b) {
  const key = page.sortKey;
  let order = 0;
  if (key === "host") order = compareTexts(a.values.host, b.values.host);
  else if (key === "state") order = a.rank - b.rank;
  else if (key === "model" || key === "serial") order = compareTexts(a.values[key], b.values[key]);
  else if (key === "address") order = addressKey(a.values.address) - addressKey(b.values.address);
  else if (key) {
    const [rankA, fileA] = a.portKeys[key];
    const [rankB, fileB] = b.portKeys[key];
    order = rankA - rankB || kCollator.compare(fileA, fileB);
  }
  if (order !== 0) return order * page.sortDirection;
  return a.rank - b.rank || kCollator.compare(a.values.host, b.values.host) || a.index - b.index;
}

function arrange() {
  const sorted = page.order.slice().sort(compareRows);
  const body = document.querySelector("#fleet tbody");
  const same = sorted.length === body.children.length &&
    sorted.every((row, i) => body.children[i] === row.tr);
  page.order = sorted;
  if (same) return;
  const fragment = document.createDocumentFragment();
  for (const row of sorted) fragment.appendChild(row.tr);
  body.appendChild(fragment);
}

function applyFilter() {
  const words = page.filter.trim().toLowerCase().split(/\s+/).filter(Boolean);
  let shown = 0;
  for (const row of page.order) {
    const visible = words.every((word) => row.search.includes(word));
    if (row.tr.hidden === visible) row.tr.hidden = !visible;
    if (visible) shown += 1;
  }
  document.getElementById("shown").textContent =
    words.length ? shown + " of " + page.order.length + " shown" : "";
}

function fillTable(fleet) {
  const seen = new Map();
  const keep = new Set();
  const order = [];
  const now = fleet.poll && fleet.poll.time;
  const watches = Array.isArray(fleet.watch) ? fleet.watch : [];
  fleet.servers.forEach((server, index) => {
    const host = String(server.host);
    const occurrence = (seen.get(host) || 0) + 1;
    seen.set(host, occurrence);
    const key = host + "\u0000" + occurrence;
    let row = page.rows.get(key);
    if (!row) {
      row = makeRow(key);
      page.rows.set(key, row);
    }
    row.index = index;
    const watch = watches[index] && watches[index].host === server.host ? watches[index] : null;
    fillRow(row, server, watch, now);
    keep.add(key);
    order.push(row);
  });
  for (const [key, row] of page.rows) {
    if (!keep.has(key)) {
      row.tr.remove();
      page.rows.delete(key);
    }
  }
  page.order = order;
  if (!page.drawn) {
    // The service's rows go; the script's, made from the same poll, take their place.
    document.querySelector("#fleet tbody").replaceChildren();
    page.drawn = true;
  }
  arrange();
  applyFilter();
}

function fillSummary(fleet) {
  let offline = 0;
  let paperOut = 0;
  let printing = 0;
  let jobs = 0;
  for (const server of fleet.servers) {
    for (const queue of server.queues || []) {
      if (queue.state === "off-line") offline += 1;
      if (queue.state === "out-of-paper") paperOut += 1;
      if (queue.state === "printing") printing += 1;
      if (queue.job) jobs += 1;
    }
  }
  const s = fleet.summary;
  const counted = (n, one, more) => (n === 1 ? one : more);
  const figures = [
    ["servers", s.servers, counted(s.servers, "server", "servers")],
    ["not-answering", s.not_answering, "not answering"],
    ["offline", offline, counted(offline, "port off line", "ports off line")],
    ["paper-out", paperOut, "out of paper"],
    ["printing", printing, "printing"],
    ["jobs", jobs, counted(jobs, "job in hand", "jobs in hand")],
  ];
  const summary = document.getElementById("summary");
  const parts = [];
  for (const [name, value, words] of figures) {
    const part = element("span", "figure" + (value > 0 && name !== "servers" &&
      name !== "printing" && name !== "jobs" ? " problem" : ""));
    part.dataset.figure = name;
    part.append(element("strong", "", value), " " + words);
    parts.push(part);
  }
  const poll = fleet.poll || {};
  const when = new Date((poll.time || 0) * 1000);
  const clock = [when.getHours(), when.getMinutes(), when.getSeconds()]
    .map((n) => String(n).padStart(2, "0")).join(":");
  parts.push(element("span", "figure", "last poll " + clock + ", " +
    Number(poll.seconds || s.seconds || 0).toFixed(2) + " s"));
  if (fleet.hosts_file_ok === false) {
    parts.push(element("span", "figure problem", "host file not readable: the last fleet is shown"));
  }
  summary.replaceChildren(...parts);
}

// ---- the server view ---------------------------------------------------------------------

function fact(body, name, value) {
  const tr = document.createElement("tr");
  tr.append(element("th", "", name), element("td", "", shown(value)));
  body.appendChild(tr);
}

function fillServer(server) {
  document.getElementById("server-name").textContent = shown(server.host);
  const { words, answering } = serverState(server);
  const state = document.getElementById("server-state");
  const badge = element("span", "badge " + (answering ? "up" : "down"), words);
  state.replaceChildren(badge);
  if (server.error) state.append(" ", element("span", "why", shown(server.error)));
  if (typeof server.response_ms === "number") {
    state.append(" ", element("span", "", "response " + server.response_ms.toFixed(1) + " ms"));
  }

  const identity = document.querySelector("#server-identity tbody");
  identity.replaceChildren();
  fact(identity, "address", server.address);
  fact(identity, "serial", server.serial);
  fact(identity, "model", server.model);
  fact(identity, "ports", Array.isArray(server.ports) ? server.ports.join(" ") : "");
  const settings = server.settings || null;
  if (settings) {
    fact(identity, "gateway", settings.gateway);
    fact(identity, "mask", settings.mask);
  }
  fillDesired(identity, server.desired);
  const ports = document.querySelector("#server-ports tbody");
  ports.replaceChildren();
  for (const port of (settings && settings.ports) || []) {
    const tr = document.createElement("tr");
    const parallel = String(port.port).startsWith("LPT");
    tr.append(element("td", "", port.port), element("td", "", port.report ? "on" : "off"),
      element("td", "", port.postscript ? "on" : "off"),
      element("td", "", parallel ? (port.speed === undefined ? settings.speed : port.speed) : ""),
      element("td", "", parallel ? "" : port.baud));
    ports.appendChild(tr);
  }
  if (!settings) {
    const tr = document.createElement("tr");
    const td = element("td", "", "settings not read");
    td.colSpan = 5;
    tr.appendChild(td);
    ports.appendChild(tr);
  }

  const queues = document.getElementById("server-queues");
  queues.replaceChildren();
  const now = server.poll && server.poll.time;
  for (const queue of server.queues || []) queues.appendChild(queueBlock(server, queue, now));
  if (!(server.queues || []).length) queues.appendChild(element("p", "", "no queue read"));

  const history = document.getElementById("server-history");
  history.replaceChildren(...historyChart(server.history || []));
}

// What the desired settings say of the server (kitewatch --desired): its location, and
// each field that differs with the server's value and the file's.
function fillDesired(body, desired) {
  if (!desired || !desired.managed) return;
  if (typeof desired.location === "string") fact(body, "location", desired.location);
  let words = "settings not read";
  if (desired.compared) {
    const count = Array.isArray(desired.changes) ? desired.changes.length : 0;
    words = count === 0 ? "in sync" : count + (count === 1 ? " field differs" : " fields differ");
    if (desired.identity_mismatch) words = "another box than its entry names; " + words;
  }
  fact(body, "desired settings", words);
  for (const change of desired.changes || []) {
    fact(body, String(change.field), valueText(change.before) + " \u2192 " +
      valueText(change.after) + " (desired)");
  }
}

function valueText(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}

// A port's queue in the server view: its state (with how long it has lasted when it is a
// problem), its job in hand (and how long that has been in hand), the reply as sent and
// the jobs it lists.
function queueBlock(server, queue, now) {
  const block = element("div", "queue");
  const head = element("p", "queue-head");
  const { words, rank } = queueState(queue.state);
  head.append(element("strong", "", queue.port), " ",
    element("span", "badge " + String(queue.state), words));
  const since = isProblem(rank) ? lasted("for ", now, queue.state_since) : "";
  if (since) head.append(" ", element("span", "since", since));
  if (typeof queue.job_count === "number") {
    head.append(" ", element("span", "", queue.job_count + (queue.job_count === 1 ? " job" : " jobs")));
  }
  if (queue.job) {
    head.append(" ", element("span", "job", "in hand: " + jobText(queue.job)));
    const held = lasted("in hand for ", now, queue.job_since);
    if (held) head.append(" ", element("span", "held", held));
    if (page.allowActions) head.append(" ", cancelButton(String(server.host), queue.port, jobNumber(queue)));
  }
  block.appendChild(head);
  if (queue.text) {
    block.appendChild(element("pre", "reply", String(queue.text).replace(kUnshownInLines, "\ufffd")));
  }
  if (queue.error) block.appendChild(element("p", "why", shown(queue.error)));
  const jobs = queue.jobs || [];
  if (jobs.length) {
    const table = element("table", "jobs");
    const header = document.createElement("tr");
    for (const name of ["Rank", "Owner", "Job", "File", "Size"]) header.appendChild(element("th", "", name));
    table.appendChild(element("thead")).appendChild(header);
    const body = table.appendChild(element("tbody"));
    for (const job of jobs) {
      const tr = document.createElement("tr");
      for (const value of [job.rank, job.owner, job.number, job.file, job.size]) {
        tr.appendChild(element("td", "", shown(value)));
      }
      body.appendChild(tr);
    }
    block.appendChild(table);
  }
  return block;
}

function svg(tag, attributes, text) {
  const node = document.createElementNS(kSvg, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// The hour of response times as a line, broken where the server did not answer (marked
// below the axis), with the figures in words beside it.
function historyChart(samples) {
  const answered = samples.filter(([, seconds]) => typeof seconds === "number");
  const missed = samples.length - answered.length;
  const words = element("p", "history-words");
  if (!samples.length) {
    words.textContent = "no samples yet";
    return [words];
  }
  const ms = answered.map(([, seconds]) => seconds * 1000);
  const last = samples[samples.length - 1];
  words.textContent = samples.length + " polls; " +
    (ms.length ? "last " + (typeof last[1] === "number" ? (last[1] * 1000).toFixed(1) + " ms" : "no answer") +
      ", median " + median(ms).toFixed(1) + " ms, highest " + Math.max(...ms).toFixed(1) + " ms"
      : "no answer") + (missed ? "; " + missed + " without an answer" : "");
  const width = 720;
  const height = 160;
  const left = 56;
  const bottom = 20;
  const end = last[0];
  const start = end - kHour;
  const top = Math.max(1, ...ms) * 1.1;
  const x = (time) => left + ((time - start) / kHour) * (width - left - 8);
  const y = (value) => 8 + (1 - value / top) * (height - bottom - 16);
  const chart = svg("svg", { viewBox: "0 0 " + width + " " + height, class: "history", role: "img",
    "aria-label": "response time over the last hour" });
  chart.appendChild(svg("line", { x1: left, y1: y(0), x2: width - 8, y2: y(0), class: "axis" }));
  chart.appendChild(svg("line", { x1: left, y1: 8, x2: left, y2: y(0), class: "axis" }));
  chart.appendChild(svg("text", { x: left - 4, y: 14, "text-anchor": "end" }, top.toFixed(1) + " ms"));
  chart.appendChild(svg("text", { x: left - 4, y: y(0), "text-anchor": "end" }, "0"));
  chart.appendChild(svg("text", { x: left, y: height - 4 }, "\u221260 min"));
  chart.appendChild(svg("text", { x: width - 8, y: height - 4, "text-anchor": "end" }, "now"));
  let points = [];
  const lines = [];
  for (const [time, seconds] of samples) {
    if (time < start) continue;
    if (typeof seconds === "number") {
      points.push(x(time).toFixed(1) + "," + y(seconds * 1000).toFixed(1));
      continue;
    }
    lines.push(points);
    points = [];
    chart.appendChild(svg("line", { x1: x(time), y1: y(0) + 2, x2: x(time), y2: y(0) + 8, class: "missed" }));
  }
  lines.push(points);
  for (const line of lines) {
    if (line.length === 1) {
      const [cx, cy] = line[0].split(",");
      chart.appendChild(svg("circle", { cx, cy, r: 2, class: "dot" }));
    } else if (line.length > 1) {
      chart.appendChild(svg("polyline", { points: line.join(" "), class: "line" }));
    }
  }
  return [chart, words];
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// ---- reading the service -----------------------------------------------------------------

async function getJson(path) {
  const answer = await fetch(path, { cache: "no-store", credentials: "same-origin" });
  if (!answer.ok) {
    const error = new Error((await answer.text()).trim() || "HTTP " + answer.status);
    error.status = answer.status;
    throw error;
  }
  return answer.json();
}

// Says `text` in the message line (a problem in its colour); `kind` names what it is
// about, so that only that can take it away again (unsay).
function say(text, problem, kind = "") {
  const message = document.getElementById("message");
  message.textContent = text;
  message.className = problem ? "problem" : "";
  message.hidden = !text;
  page.messageKind = text ? kind : "";
}

function unsay(kind) {
  if (page.messageKind === kind) say("", false);
}

async function loadServer() {
  const host = page.serverHost;
  if (host === null) return;
  try {
    const server = await getJson("/api/server?host=" + encodeURIComponent(host));
    if (page.serverHost === host) fillServer(server);
  } catch (error) {
    if (page.serverHost !== host) return;
    document.getElementById("server-name").textContent = shown(host);
    document.getElementById("server-state").textContent = error.message;
  }
}

async function refresh() {
  if (page.loading) {
    page.again = true;
    return;
  }
  page.loading = true;
  try {
    do {
      page.again = false;
      const fleet = await getJson("/api/fleet");
      unsay("fetch");
      if (!(fleet.poll && fleet.poll.number > 0)) {
        // A service started (again) that has not polled yet: what is shown stays.
        if (page.drawn) {
          say("kitewatch has not completed a poll since it started; the table is of an " +
            "earlier poll", false, "fetch");
        }
        continue;
      }
      page.fleet = fleet;
      const drawing = performance.now();
      fillSummary(fleet);
      fillTable(fleet);
      // The time each poll took to draw, for whoever looks (the benchmark does).
      performance.clearMeasures("kitewatch-draw");
      performance.measure("kitewatch-draw", { start: drawing });
      await loadServer();
      document.body.dataset.poll = String((fleet.poll && fleet.poll.number) || 0);
      if (!performance.getEntriesByName("kitewatch-drawn").length) performance.mark("kitewatch-drawn");
    } while (page.again);
  } catch (error) {
    say("kitewatch did not answer: " + error.message, true, "fetch");
  } finally {
    page.loading = false;
  }
}

async function cancel(button) {
  const host = button.dataset.host;
  const port = button.dataset.port;
  const job = button.dataset.job;
  if (button.dataset.armed !== "yes") {
    // A second click within five seconds cancels; the first only asks.
    button.dataset.armed = "yes";
    button.textContent = "Cancel the job?";
    setTimeout(() => {
      if (button.dataset.armed !== "yes") return;
      button.dataset.armed = "";
      button.textContent = "Cancel";
    }, 5000);
    return;
  }
  button.dataset.armed = "";
  button.disabled = true;
  button.textContent = "Cancelling\u2026";
  let text;
  let problem = true;
  try {
    const answer = await fetch("/api/cancel", {
      method: "POST", credentials: "same-origin", cache: "no-store",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ host, port, job }),
    });
    let outcome = null;
    try {
      outcome = await answer.json();
    } catch (error) {
      outcome = null;
    }
    text = outcome && typeof outcome.message === "string" ? outcome.message : "HTTP " + answer.status;
    problem = !(answer.ok && outcome && outcome.ok);
  } catch (error) {
    text = "kitewatch did not answer: " + error.message;
  }
  say(host + " " + port + ": " + text, problem);
  button.disabled = false;
  button.textContent = "Cancel";
}

function sortBy(key) {
  if (page.sortKey === key) page.sortDirection = -page.sortDirection;
  else {
    page.sortKey = key;
    page.sortDirection = 1;
  }
  for (const th of document.querySelectorAll("#fleet thead th")) {
    const own = th.querySelector("button").dataset.key === key;
    th.setAttribute("aria-sort", own ? (page.sortDirection > 0 ? "ascending" : "descending") : "none");
  }
  arrange();
}

// The server a fragment names ("#server=NAME", NAME as encodeURIComponent writes it), or
// null for the fleet: no such fragment, no name, or one that does not decode.
function hostOfFragment(hash) {
  if (!hash.startsWith("#server=")) return null;
  try {
    const host = decodeURIComponent(hash.slice("#server=".length));
    return host === "" ? null : host;
  } catch (error) {
    return null;
  }
}

function route() {
  const host = hostOfFragment(location.hash);
  page.serverHost = host;
  document.getElementById("list-view").hidden = host !== null;
  document.getElementById("server-view").hidden = host === null;
  document.title = host === null ? "kitewatch" : shown(host) + " \u2013 kitewatch";
  if (host !== null) {
    for (const id of ["server-state", "server-queues", "server-history"]) {
      document.getElementById(id).replaceChildren();
    }
    document.getElementById("server-name").textContent = shown(host);
    loadServer();
  }
}

// The event stream, opened again after it failed or closed: the page says that it
// reconnects, and reads the fleet once it is back.
function listen() {
  const events = new EventSource("/events");
  page.events = events;
  events.addEventListener("open", () => {
    if (page.failures === 0) return;
    page.failures = 0;
    unsay("events");
    refresh();
  });
  events.addEventListener("poll", refresh);
  events.addEventListener("error", () => {
    events.close();
    if (page.events !== events) return;
    page.events = null;
    page.failures += 1;
    const wait = Math.min(kRetryMost, kRetryFirst * 2 ** (page.failures - 1)) *
      (0.75 + Math.random() * 0.5);
    say("The updates from kitewatch stopped; reconnecting in " +
      Math.max(1, Math.round(wait / 1000)) + " s (attempt " + page.failures + ")\u2026",
    true, "events");
    setTimeout(listen, wait);
  });
}

// A browser does not let a page read anything while its address holds a user name or a
// password (http://user:password@host/): the reads fail before they reach kitewatch.
function credentialsInAddress() {
  const address = new URL(document.URL);  // location leaves them out
  return address.username !== "" || address.password !== "";
}

async function start() {
  if (credentialsInAddress()) {
    const plain = location.origin + location.pathname + location.hash;
    say("This browser does not let the page read kitewatch while the address holds a user " +
      "name or password (user:password@). The table is of the poll when the page was " +
      "loaded; for a live page open " + plain + " and give them when the browser asks.", true);
    return;
  }
  try {
    const config = await getJson("/api/config");
    page.allowActions = config.allow_actions === true;
    if (config.states && config.states.servers && config.states.queues) page.states = config.states;
  } catch (error) {
    page.allowActions = false;
  }
  document.querySelector("#fleet thead").addEventListener("click", (event) => {
    const button = event.target.closest("button[data-key]");
    if (button) sortBy(button.dataset.key);
  });
  document.getElementById("filter").addEventListener("input", (event) => {
    page.filter = event.target.value;
    applyFilter();
  });
  document.body.addEventListener("click", (event) => {
    const button = event.target.closest("button.cancel");
    if (button) cancel(button);
  });
  window.addEventListener("hashchange", route);
  route();
  await refresh();
  listen();
}

start();
