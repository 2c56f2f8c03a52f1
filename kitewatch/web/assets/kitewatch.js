// A plain table of the last poll, filled from /api/fleet and filled again after every
// poll (server-sent events). Every text goes in as text, never as markup.
"use strict";

const kPorts = ["LPT1", "LPT2", "COM1", "COM2"];

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text === null || text === undefined ? "" : String(text);
  row.appendChild(td);
}

function fill(fleet) {
  const body = document.querySelector("#fleet tbody");
  const rows = document.createDocumentFragment();
  for (const server of fleet.servers) {
    const row = document.createElement("tr");
    cell(row, server.host);
    cell(row, server.state + (server.error ? " (" + server.error + ")" : ""));
    cell(row, server.model);
    cell(row, server.serial);
    cell(row, server.address);
    const queues = {};
    for (const queue of server.queues || []) queues[queue.port] = queue;
    for (const port of kPorts) {
      const queue = queues[port];
      cell(row, queue ? queue.state + (queue.job ? ": " + queue.job.file : "") : "-");
    }
    rows.appendChild(row);
  }
  body.replaceChildren(rows);
  const s = fleet.summary;
  document.getElementById("summary").textContent =
    s.servers + " servers, " + s.not_answering + " not answering; poll " + fleet.poll.number +
    " took " + s.seconds.toFixed(2) + " s";
}

async function load() {
  const answer = await fetch("/api/fleet", { cache: "no-store" });
  if (answer.ok) fill(await answer.json());
}

load();
new EventSource("/events").addEventListener("poll", load);
