// The teller's capture page: the scanner's state from the agent's events, a
// scan, the MICR fields, both sides and the batch. Plain script, no build.
"use strict";

const token = document.querySelector('meta[name="tavrin-token"]').content;
const $ = (id) => document.getElementById(id);
const batch = new Map(); // id -> document
let present = false;
let scanning = false;
let currentId = null;
let socket = null;
let retry = 500;

const words = {
  busy: "The scanner is busy with another request. Wait for it and try again.",
  no_scanner: "No scanner is connected. Plug it in; the page says Ready when it is there.",
  scanner_gone: "The scanner was unplugged during the scan. Plug it in again and scan the cheque again.",
  feeder_empty: "There is no cheque in the feeder. Put one in and press Scan.",
  device_failure: "The scanner failed on this cheque. Take it out, put it in again and press Scan.",
  file_failure: "The cheque's images could not be stored on this computer.",
};

function api(method, path, body) {
  const init = { method, headers: { Authorization: "Bearer " + token } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  return fetch(path, init);
}

function showError(text) {
  const e = $("error");
  e.textContent = text || "";
  e.hidden = !text;
}

async function errorText(response) {
  try {
    const j = await response.json();
    return words[j.error] || j.message || "The agent refused the request (" + response.status + ").";
  } catch {
    return "The agent refused the request (" + response.status + ").";
  }
}

function setState() {
  const s = $("scanner-state");
  let cls = "unknown", text = "Connecting to the agent…";
  if (socket && socket.readyState === WebSocket.OPEN) {
    if (scanning) [cls, text] = ["busy", "Scanning…"];
    else if (present) [cls, text] = ["ready", "Ready"];
    else [cls, text] = ["absent", "No scanner"];
  } else if (socket) {
    [cls, text] = ["offline", "Agent not reachable"];
  }
  s.className = "state " + cls;
  s.textContent = text;
  $("scan").disabled = !present || scanning || !socket || socket.readyState !== WebSocket.OPEN;
}

async function loadImage(img, url) {
  if (img.dataset.blob) URL.revokeObjectURL(img.dataset.blob);
  img.removeAttribute("src");
  delete img.dataset.blob;
  if (!url) return;
  const r = await api("GET", url);
  if (!r.ok) throw new Error(await errorText(r));
  const blob = URL.createObjectURL(await r.blob());
  img.dataset.blob = blob;
  await new Promise((done, failed) => {
    img.onload = done;
    img.onerror = () => failed(new Error("The image could not be shown."));
    img.src = blob;
  });
}

async function showDocument(doc) {
  currentId = doc ? doc.id : null;
  $("document-name").textContent = doc ? doc.name : "—";
  const m = (doc && doc.micr) || {};
  $("micr-routing").textContent = m.read ? m.routing + (m.routing_check === "invalid" ? " (check digit wrong)" : "") : "";
  $("micr-routing").className = m.routing_check === "invalid" ? "bad" : "";
  $("micr-account").textContent = m.read ? m.account.trim() : "";
  $("micr-check-number").textContent = m.read ? m.check_number : "";
  $("micr-amount").textContent = m.read ? m.amount : "";
  $("micr-aux-onus").textContent = m.read ? m.aux_onus : "";
  $("micr-line").textContent = m.read ? m.line : doc && doc.micr ? "misread (status " + m.status + ")" : "";
  for (const row of $("batch").children) row.classList.toggle("current", row.dataset.id === currentId);
  const png = (side) => doc && (doc.files.find((f) => f.side === side && f.format === "png") || {}).url;
  await Promise.all([loadImage($("front-image"), png("front")), loadImage($("back-image"), png("back"))]);
}

function addToBatch(doc) {
  if (batch.has(doc.id)) return;
  batch.set(doc.id, doc);
  const row = document.createElement("tr");
  row.dataset.id = doc.id;
  const m = doc.micr && doc.micr.read ? doc.micr : {};
  for (const text of [doc.index, doc.name, m.routing || "", (m.account || "").trim(), m.check_number || "", m.amount || ""]) {
    const td = document.createElement("td");
    td.textContent = text;
    row.appendChild(td);
  }
  const cell = document.createElement("td");
  const remove = document.createElement("button");
  remove.type = "button";
  remove.textContent = "Remove";
  remove.addEventListener("click", async (event) => {
    event.stopPropagation();
    const r = await api("DELETE", "/v1/documents/" + doc.id);
    if (!r.ok && r.status !== 404) return showError(await errorText(r));
    batch.delete(doc.id);
    row.remove();
    $("batch-count").textContent = "(" + batch.size + ")";
    if (currentId === doc.id) showDocument(null);
  });
  cell.appendChild(remove);
  row.appendChild(cell);
  row.addEventListener("click", () => showDocument(doc).catch((e) => showError(e.message)));
  $("batch").appendChild(row);
  $("batch-count").textContent = "(" + batch.size + ")";
}

async function scan() {
  showError("");
  scanning = true;
  setState();
  const body = { micr: $("read-micr").checked };
  const text = $("print-text").value.trim();
  if (text) {
    body.micr = true;
    body.print = text;
  }
  try {
    const r = await api("POST", "/v1/scan", body);
    if (!r.ok) return showError(await errorText(r));
    const doc = await r.json();
    addToBatch(doc);
    await showDocument(doc);
    if (doc.micr && !doc.micr.read) showError("The MICR line could not be read. Check the cheque and type its fields in.");
  } catch (e) {
    showError(e.message === "Failed to fetch" ? "The agent is not reachable." : e.message);
  } finally {
    scanning = false;
    setState();
  }
}

function onEvent(m) {
  if (m.type === "scanner") {
    present = m.present;
    if (m.event === "removed") showError(words.no_scanner);
    if (m.event === "arrived") showError("");
  } else if (m.type === "scan_finished" && m.document) {
    addToBatch(m.document); // a scan from another page or program
  }
  setState();
}

function connect() {
  socket = new WebSocket("ws://" + location.host + "/v1/events", ["tavrin.v1", "tavrin-token." + token]);
  socket.addEventListener("open", () => {
    retry = 500;
    setState();
  });
  socket.addEventListener("message", (e) => {
    try {
      onEvent(JSON.parse(e.data));
    } catch {
      /* not ours */
    }
  });
  socket.addEventListener("close", () => {
    present = false;
    setState();
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 10000);
  });
}

async function loadBatch() {
  const r = await api("GET", "/v1/documents");
  if (!r.ok) return;
  for (const doc of (await r.json()).documents) addToBatch(doc);
}

$("scan").addEventListener("click", scan);
connect();
loadBatch();
