// The page: a table of the archives dropped or chosen, each probed at once
// and tested in the background; restore, upgrade and details per row;
// "Restore all" as one zip; and a panel that makes a new archive.
//
// Headers are read on the main thread from the first bytes of each file
// (qv.probeHead), which is instant even for large files.  Everything that
// decodes or codes a stream runs in the module's worker, one call at a
// time, so the page stays responsive; its progress reports drive the
// progress bars.  Files are read from disk when a call needs them and
// dropped afterwards: the page holds File handles, not their bytes.
// Nothing is sent anywhere: the page's own files are the only requests it
// makes (see the Content-Security-Policy in index.html).

import { loadQv, openQvWorker, dateToDosDateTime, QV_PROBE_HEAD_SIZE } from "./qv.mjs";
import { Zip, ZipDeflate } from "./vendor/fflate.mjs";

const $ = (id) => document.getElementById(id);
const qv = await loadQv();
const worker = openQvWorker();

$("library-version").textContent = `libqv ${qv.libraryVersion}, running in this tab as WebAssembly.`;

// ----- the table -----------------------------------------------------------

const rows = []; // {id, file, path, info, status, detail, password, tr}
let nextRowId = 1;
let testing = Promise.resolve();

const STATUS_TEXT = {
  pending: "waiting",
  testing: "testing…",
  ok: "OK",
  damaged: "damaged",
  password: "password required",
  "not-an-archive": "not a QV archive",
  error: "error",
};

function formatSize(n) {
  return n === undefined || n === null ? "" : n.toLocaleString("en");
}

function formatDate(date) {
  return date ? date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : "";
}

// Each cell carries its column's heading for the narrow, one-card-per-row
// layout (style.css).
const HEADINGS = ["Version", "Stored name", "Original size", "Coded size", "Date", "Protected", "Status", "Actions"];

function cell(tr, text, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  const heading = HEADINGS[tr.cells.length - 1];
  if (heading && text) td.dataset.label = heading;
  td.textContent = text;
  tr.append(td);
  return td;
}

function button(label, action, title) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.dataset.action = action;
  if (title) b.setAttribute("aria-label", title);
  return b;
}

function versionsBesides(version) {
  return ["2.06", "2.04B", "2.04"].filter((v) => v !== version);
}

function versionLabel(v) {
  return v === "2.04B" ? "2.04 Rev B" : v;
}

function renderRow(row) {
  const tr = row.tr || document.createElement("tr");
  row.tr = tr;
  tr.replaceChildren();
  const info = row.info;
  tr.dataset.file = row.path;
  tr.dataset.version = info ? info.version : "";
  tr.dataset.name = info ? info.name : "";
  tr.dataset.status = row.status;

  const th = document.createElement("th");
  th.scope = "row";
  th.textContent = row.path;
  tr.append(th);
  cell(tr, info ? versionLabel(info.version) + (info.confidence === "likely" ? " (likely)" : "") : "–");
  cell(tr, info ? info.name : "", "name");
  cell(tr, info ? formatSize(info.originalSize) : "", "num");
  cell(tr, info ? formatSize(info.codedSize) : "", "num");
  cell(tr, info ? formatDate(info.date) : "", "date");
  cell(tr, info ? (info.protected ? (row.password !== null ? "yes (unlocked)" : "yes") : "no") : "");

  const status = cell(tr, "", "status");
  const label = document.createElement("span");
  label.className = `badge ${row.status}`;
  label.textContent = STATUS_TEXT[row.status] + (row.detail ? `: ${row.detail}` : "");
  status.append(label);
  if (row.progress !== undefined) {
    const bar = document.createElement("progress");
    bar.max = 1;
    bar.value = row.progress;
    bar.setAttribute("aria-label", `Progress of ${row.path}`);
    status.append(bar);
  }

  const actions = document.createElement("div");
  actions.className = "actions";
  cell(tr, "").append(actions);
  if (info) {
    if (row.status === "damaged") {
      // Damaged: what decoded before the damage can still be had; an
      // upgrade cannot (it copies a sound stream only).
      const salvage = button("Restore what survived", "salvage", `Restore what decoded of ${row.path} before the damage`);
      salvage.disabled = Boolean(row.busy);
      actions.append(salvage);
    } else {
      const restore = button("Restore", "restore", `Restore ${info.name} from ${row.path}`);
      const choice = document.createElement("select");
      choice.dataset.role = "upgrade-version";
      choice.setAttribute("aria-label", `New version for ${row.path}`);
      for (const v of versionsBesides(info.version)) choice.append(new Option(versionLabel(v), v));
      const upgrade = button("Upgrade to", "upgrade", `Write ${row.path} again as the version chosen beside`);
      restore.disabled = upgrade.disabled = Boolean(row.busy);
      const group = document.createElement("span");
      group.className = "upgrade";
      group.append(upgrade, choice);
      actions.append(restore, group);
    }
    actions.append(button("Details", "details", `Details of ${row.path}`));
    if (info.protected && row.password === null && row.status === "password") {
      actions.append(button("Unlock…", "unlock", `Enter the password of ${row.path}`));
    }
  }
  return tr;
}

function updateToolbar() {
  $("empty").hidden = rows.length > 0;
  $("clear").disabled = rows.length === 0;
  $("restore-all").disabled = !rows.some((r) => r.info && r.status !== "damaged");
  const counts = {};
  for (const r of rows) counts[r.status] = (counts[r.status] || 0) + 1;
  const parts = Object.entries(counts).map(([s, n]) => `${n} ${STATUS_TEXT[s]}`);
  $("summary").textContent = rows.length ? `${rows.length} file${rows.length > 1 ? "s" : ""}: ${parts.join(", ")}` : "";
}

function refresh(row) {
  renderRow(row);
  updateToolbar();
}

async function addFiles(entries) {
  for (const { file, path } of entries) {
    const row = { id: nextRowId++, file, path, info: null, status: "pending", detail: "", password: null };
    rows.push(row);
    $("rows").append(renderRow(row));
    try {
      const head = new Uint8Array(await file.slice(0, QV_PROBE_HEAD_SIZE).arrayBuffer());
      row.info = qv.probeHead(head, file.size);
      row.status = "pending";
    } catch (error) {
      // A damaged archive may still show its fields.
      row.info = error.info || null;
      row.status = { "not-an-archive": "not-an-archive", damaged: "damaged" }[error.code] || "error";
      row.detail = error.code === "damaged" ? error.detail : error.code === "not-an-archive" ? "" : error.message;
    }
    refresh(row);
    if (row.status === "pending") queueTest(row);
  }
}

function progressOf(row) {
  return ({ done, total }) => {
    row.progress = total ? done / total : 1;
    const bar = row.tr.querySelector("progress");
    if (bar) bar.value = row.progress;
    else refresh(row);
  };
}

// Tests run one after the other in the worker, in the order of the rows.
function queueTest(row) {
  testing = testing.then(async () => {
    if (!rows.includes(row)) return;
    row.status = "testing";
    row.progress = 0;
    refresh(row);
    try {
      const bytes = new Uint8Array(await row.file.arrayBuffer());
      const options = { onProgress: progressOf(row), transfer: true };
      // A locked archive's data are checked all the same: the password
      // guards restoring only.
      const locked = row.info?.protected && row.password === null;
      row.info = locked ? await worker.verify(bytes, options) : await worker.test(bytes, row.password, options);
      row.status = locked ? "password" : "ok";
      row.detail = locked ? "data OK" : "";
    } catch (error) {
      row.status = error.code === "password" ? "password" : error.code === "damaged" ? "damaged" : "error";
      row.detail = error.code === "damaged" ? error.detail : error.code === "password" ? "" : error.message;
    }
    delete row.progress;
    refresh(row);
  });
  return testing;
}

// ----- files in --------------------------------------------------------------

$("files").addEventListener("change", (event) => {
  addFiles([...event.target.files].map((file) => ({ file, path: file.name })));
  event.target.value = "";
});
$("folder").addEventListener("change", (event) => {
  addFiles([...event.target.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })));
  event.target.value = "";
});

async function entriesOf(entry, prefix = "") {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file, path: prefix + file.name }];
  }
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (!batch.length) break;
    children.push(...batch);
  }
  children.sort((a, b) => a.name.localeCompare(b.name));
  const out = [];
  for (const child of children) out.push(...(await entriesOf(child, `${prefix}${entry.name}/`)));
  return out;
}

const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", async (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  const items = [...(event.dataTransfer.items || [])];
  const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (entries.length) {
    const found = [];
    for (const entry of entries) found.push(...(await entriesOf(entry)));
    addFiles(found);
  } else {
    addFiles([...event.dataTransfer.files].map((file) => ({ file, path: file.name })));
  }
});

// ----- downloads -------------------------------------------------------------

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function baseName(path) {
  const name = path.split("/").pop();
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// The name a stored file is restored under: the library's check of the
// stored name; a refused name falls back to the archive's own name.
function restoredName(row) {
  const verdict = qv.restoredName(row.info.rawName);
  return verdict.refused ? `${baseName(row.path)}.out` : verdict.name;
}

// ----- passwords -------------------------------------------------------------

function askPassword(row, error = "") {
  const dialog = $("password-dialog");
  $("password-for").textContent = `${row.path} (${row.info.name}) is protected by a password.`;
  $("password-error").textContent = error;
  $("password-input").value = "";
  return new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => resolve(dialog.returnValue === "ok" ? $("password-input").value : null),
      { once: true },
    );
    dialog.showModal();
    $("password-input").focus();
  });
}

// Runs `call(password)` for a row, asking for the password while the
// archive refuses it; null when the user gives up.
async function withPassword(row, call) {
  let error = "";
  for (;;) {
    if (row.info.protected && row.password === null) {
      const given = await askPassword(row, error);
      if (given === null) return null;
      row.password = given;
    }
    try {
      return await call(row.password);
    } catch (e) {
      if (e.code !== "password") throw e;
      row.password = null;
      error = "That password is not the archive's. Try again.";
    }
  }
}

async function busy(row, work) {
  row.busy = true;
  row.progress = 0;
  refresh(row);
  try {
    return await work(progressOf(row));
  } catch (error) {
    row.status = error.code === "damaged" ? "damaged" : "error";
    row.detail = error.code === "damaged" ? error.detail : error.message;
    return null;
  } finally {
    row.busy = false;
    delete row.progress;
    refresh(row);
  }
}

async function restore(row) {
  await busy(row, async (onProgress) => {
    const bytes = new Uint8Array(await row.file.arrayBuffer());
    const data = await withPassword(row, (password) => worker.extract(bytes, password, { onProgress }));
    if (data === null) return;
    row.status = "ok";
    row.detail = "";
    download(data, restoredName(row));
  });
}

// The bytes that decoded before the damage (for a cut copy, the start of
// the stored file), under the stored name marked as partial.
async function salvage(row) {
  await busy(row, async (onProgress) => {
    const bytes = new Uint8Array(await row.file.arrayBuffer());
    let saved = null;
    try {
      await withPassword(row, (password) => worker.extract(bytes, password, { onProgress }));
    } catch (error) {
      if (error.code !== "damaged") throw error;
      saved = error.salvaged;
      row.status = "damaged";
      row.detail = `${error.detail}; ${formatSize(saved.length)} of ${formatSize(row.info.originalSize)} bytes decoded before it`;
    }
    if (saved && saved.length) download(saved, `${restoredName(row)}.partial`);
  });
}

async function upgrade(row, version) {
  await busy(row, async () => {
    const bytes = new Uint8Array(await row.file.arrayBuffer());
    const out = await withPassword(row, (password) =>
      worker.reheader(bytes, version, { password, dosDateTime: dateToDosDateTime(new Date(row.file.lastModified)) }),
    );
    if (out === null) return;
    row.status = "ok";
    row.detail = "";
    download(out, row.path.split("/").pop());
  });
}

function showDetails(row) {
  const info = row.info;
  const list = $("details-list");
  list.replaceChildren();
  const fields = [
    ["File", row.path],
    ["File size", `${formatSize(row.file.size)} bytes`],
    ["Version", `${versionLabel(info.version)} (${info.confidence === "sure" ? "signature" : "judged from its fields"})`],
    ["Stored name", info.name],
    ["Stored name bytes (CP437)", [...info.rawName].map((b) => b.toString(16).padStart(2, "0")).join(" ")],
    ["Restored as", restoredName(row)],
    ["Original size", `${formatSize(info.originalSize)} bytes`],
    ["Coded size", `${formatSize(info.codedSize)} bytes`],
    ["Header", `${info.headerSize} bytes`],
    ["Attributes", info.version === "2.06" ? `0x${info.attributes.toString(16).padStart(2, "0")}${info.attributes & 1 ? " (read-only)" : ""}` : "none in this version"],
    ["Date and time", info.date ? info.date.toString() : info.version === "2.06" ? "none or not valid" : "none in this version"],
    ["Protected", info.protected ? "yes" : "no"],
    ["Status", STATUS_TEXT[row.status] + (row.detail ? `: ${row.detail}` : "")],
  ];
  for (const [k, v] of fields) {
    const dt = document.createElement("dt");
    dt.textContent = k;
    const dd = document.createElement("dd");
    dd.textContent = v;
    list.append(dt, dd);
  }
  $("details-title").textContent = `Details of ${row.path}`;
  $("details-dialog").showModal();
}

$("rows").addEventListener("click", (event) => {
  const b = event.target.closest("button[data-action]");
  if (!b) return;
  const row = rows.find((r) => r.tr === b.closest("tr"));
  if (!row) return;
  const action = b.dataset.action;
  if (action === "restore") restore(row);
  else if (action === "upgrade") upgrade(row, row.tr.querySelector("select[data-role=upgrade-version]").value);
  else if (action === "details") showDetails(row);
  else if (action === "salvage") salvage(row);
  else if (action === "unlock") unlockRow(row);
});

async function unlockRow(row) {
  const given = await askPassword(row);
  if (given === null) return;
  row.password = given;
  refresh(row);
  await queueTest(row);
  if (row.status === "password") {
    row.password = null;
    row.detail = "wrong password";
    refresh(row);
  }
}

$("clear").addEventListener("click", () => {
  rows.length = 0;
  $("rows").replaceChildren();
  updateToolbar();
});

// ----- restore all -----------------------------------------------------------

function uniqueName(name, taken) {
  let candidate = name;
  for (let n = 2; taken.has(candidate.toLowerCase()); n++) {
    const dot = name.lastIndexOf(".");
    candidate = dot > 0 ? `${name.slice(0, dot)}~${n}${name.slice(dot)}` : `${name}~${n}`;
  }
  taken.add(candidate.toLowerCase());
  return candidate;
}

$("restore-all").addEventListener("click", async () => {
  const bar = $("zip-progress");
  const chosen = rows.filter((r) => r.info && r.status !== "damaged");
  const parts = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const taken = new Set();
  const skipped = [];
  bar.hidden = false;
  $("restore-all").disabled = true;
  try {
    for (const [i, row] of chosen.entries()) {
      bar.value = i / chosen.length;
      let data = null;
      try {
        const bytes = new Uint8Array(await row.file.arrayBuffer());
        data = await withPassword(row, (password) => worker.extract(bytes, password));
      } catch (error) {
        row.status = error.code === "damaged" ? "damaged" : "error";
        row.detail = error.code === "damaged" ? error.detail : error.message;
        refresh(row);
      }
      if (data === null) {
        skipped.push(row.path);
        continue;
      }
      const entry = new ZipDeflate(uniqueName(restoredName(row), taken), { level: 6 });
      if (row.info.date) entry.mtime = row.info.date;
      zip.add(entry);
      const step = 1 << 20;
      for (let at = 0; at < data.length || at === 0; at += step) {
        entry.push(data.subarray(at, at + step), at + step >= data.length);
        bar.value = (i + Math.min(1, (at + step) / Math.max(data.length, 1))) / chosen.length;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    zip.end();
    download(new Blob(parts, { type: "application/zip" }), "restored.zip");
    $("zip-status").textContent = skipped.length
      ? `Restored all but ${skipped.join(", ")} into restored.zip.`
      : "Restored all into restored.zip.";
  } finally {
    bar.hidden = true;
    updateToolbar();
  }
});

// ----- make an archive ---------------------------------------------------------

const make = {
  file: null,
};

function localInputValue(date) {
  const d = new Date(date.getTime() - date.getTimezoneOffset() * 60_000);
  return d.toISOString().slice(0, 19);
}

function syncMakeForm() {
  const v206 = $("make-version").value === "2.06";
  for (const id of ["make-password", "make-date", "make-readonly"]) $(id).disabled = !v206;
  $("make-save").disabled = !make.file;
}

$("make-version").addEventListener("change", syncMakeForm);
$("make-file").addEventListener("change", (event) => {
  const file = event.target.files[0] || null;
  make.file = file;
  $("make-status").textContent = "";
  if (!file) {
    $("make-name").textContent = "Stored name: choose a file.";
  } else {
    const dos = qv.dosName(file.name);
    $("make-name").textContent = dos.changed
      ? `Stored name: ${dos.name} (DOS names hold 8 + 3 characters in upper case; "${file.name}" becomes this)`
      : `Stored name: ${dos.name}`;
    $("make-name").dataset.name = dos.name;
    $("make-date").value = localInputValue(new Date(file.lastModified));
  }
  syncMakeForm();
});

$("make-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const file = make.file;
  if (!file) return;
  const version = $("make-version").value;
  const v206 = version === "2.06";
  const bar = $("make-progress");
  const date = $("make-date").value ? new Date($("make-date").value) : new Date(file.lastModified);
  bar.hidden = false;
  bar.value = 0;
  $("make-save").disabled = true;
  $("make-status").textContent = "Coding…";
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const archive = await worker.create(bytes, {
      name: file.name,
      version,
      password: v206 && $("make-password").value ? $("make-password").value : undefined,
      attributes: v206 && $("make-readonly").checked ? 0x21 : 0x20,
      dosDateTime: v206 ? dateToDosDateTime(date) : 0,
      onProgress: ({ done, total }) => (bar.value = total ? done / total : 1),
      transfer: true,
    });
    const name = `${baseName(file.name)}.QVP`;
    download(archive, name);
    const ratio = file.size ? ` (${((100 * archive.length) / file.size).toFixed(1)}% of the file)` : "";
    $("make-status").textContent = `Saved ${name}: ${formatSize(archive.length)} bytes${ratio}.`;
  } catch (error) {
    $("make-status").textContent = `Not made: ${error.message}`;
  } finally {
    bar.hidden = true;
    syncMakeForm();
  }
});

syncMakeForm();
updateToolbar();
document.documentElement.dataset.ready = "true";
