// report.js - draws the collection's report of --check --html=REPORT from
// the verdicts' JSON lines in #tessik-report: the summary by kind and
// verdict, and the table, one row per file with its findings under it,
// sorted by a click on a heading and filtered by words, verdict and kind,
// 500 rows at a time with a button for the next.
// Every text of a file goes in as text, never as markup.
"use strict";
(function () {
  const files = JSON.parse(document.getElementById("tessik-report").textContent);
  const el = (tag, props, text) => {
    const e = document.createElement(tag);
    if (props) for (const k of Object.keys(props)) e.setAttribute(k, props[k]);
    if (text !== undefined) e.textContent = String(text);
    return e;
  };
  const verdicts = ["ok", "implausible", "damaged", "not a settings file", "cannot be read"];
  const kinds = ["settings", "json", "movie", "other"];
  const findingsOf = (f) => (f.damage || []).concat(f.warnings || []).sort((a, b) => a.offset - b.offset);
  const errorsOf = (f) => new Set(f.damage || []);
  const summaryWords = (f) => {
    const s = f.summary;
    if (!s) return "";
    return ["video", "size", "sound"].filter((k) => s[k] && s[k].words && s[k].words !== "none")
      .map((k) => k + ": " + s[k].words).join("; ");
  };
  const cls = (v) => "v-" + String(v).replace(/ /g, "-");

  document.body.appendChild(el("h1", null, "A check of " + files.length + (files.length === 1 ? " file" : " files")));

  // The summary: files by kind (rows) and verdict (columns), with totals.
  const count = {};
  for (const f of files) {
    const key = f.kind + "\u0000" + f.verdict;
    count[key] = (count[key] || 0) + 1;
  }
  const summary = el("table", { id: "summary" });
  const head = el("tr");
  head.appendChild(el("th", null, "kind"));
  for (const v of verdicts) head.appendChild(el("th", { class: cls(v) }, v));
  head.appendChild(el("th", null, "all"));
  summary.appendChild(head);
  const totals = verdicts.map(() => 0);
  for (const k of kinds) {
    const tr = el("tr");
    tr.appendChild(el("th", null, k));
    let all = 0;
    verdicts.forEach((v, i) => {
      const n = count[k + "\u0000" + v] || 0;
      totals[i] += n;
      all += n;
      tr.appendChild(el("td", null, n));
    });
    tr.appendChild(el("td", null, all));
    summary.appendChild(tr);
  }
  const total = el("tr");
  total.appendChild(el("th", null, "all"));
  for (const n of totals) total.appendChild(el("td", null, n));
  total.appendChild(el("td", null, files.length));
  summary.appendChild(total);
  document.body.appendChild(summary);

  // The controls.
  const controls = el("div", { id: "controls" });
  const words = el("input", { id: "filter", type: "search", placeholder: "filter: words in path, findings, summary" });
  const pickVerdict = el("select", { id: "verdict" });
  const pickKind = el("select", { id: "kind" });
  pickVerdict.appendChild(el("option", { value: "" }, "every verdict"));
  for (const v of verdicts) pickVerdict.appendChild(el("option", { value: v }, v));
  pickKind.appendChild(el("option", { value: "" }, "every kind"));
  for (const k of kinds) pickKind.appendChild(el("option", { value: k }, k));
  const shown = el("span", { id: "shown" });
  controls.append(words, pickVerdict, pickKind, shown);
  document.body.appendChild(controls);

  // The table: a row per file, and its findings in the row under it.
  const columns = [
    { name: "path", key: (f) => f.path },
    { name: "kind", key: (f) => f.kind },
    { name: "verdict", key: (f) => verdicts.indexOf(f.verdict) },
    { name: "findings", key: (f) => (f.damage || []).length + (f.warnings || []).length },
    { name: "summary", key: (f) => summaryWords(f) },
  ];
  const table = el("table", { id: "files" });
  const thead = el("thead");
  const headRow = el("tr");
  const ths = columns.map((c) => {
    const th = el("th", { scope: "col", "data-column": c.name }, c.name);
    headRow.appendChild(th);
    return th;
  });
  thead.appendChild(headRow);
  table.appendChild(thead);
  const tbody = el("tbody");
  table.appendChild(tbody);
  document.body.appendChild(table);

  // A file's rows are made when first shown, and the table is drawn in
  // slices, one per frame: the first screen comes at once, and a sort or a
  // filter of 10,000 files does not hold the page.
  const makeRows = (r) => {
    const f = r.f;
    const tr = el("tr", { class: "file", "data-index": r.index });
    const found = findingsOf(f);
    tr.appendChild(el("td", { class: "path" }, f.path));
    tr.appendChild(el("td", { class: "kind" }, f.kind));
    tr.appendChild(el("td", { class: "verdict " + cls(f.verdict) }, f.verdict));
    tr.appendChild(el("td", { class: "count" }, found.length));
    tr.appendChild(el("td", { class: "summary" }, summaryWords(f)));
    r.tr = tr;
    if (found.length || f.reason) {
      const under = el("tr", { class: "findings" });
      const td = el("td", { colspan: columns.length });
      const ul = el("ul");
      if (f.reason) ul.appendChild(el("li", { class: "error" }, f.reason));
      const errors = errorsOf(f);
      for (const g of found) {
        ul.appendChild(el("li", { class: errors.has(g) ? "error" : "warning" },
          "offset " + g.offset + (g.path ? " (" + g.path + ")" : "") + ": " + g.words));
      }
      td.appendChild(ul);
      under.appendChild(td);
      r.under = under;
    }
  };
  const rows = files.map((f, index) => {
    const found = findingsOf(f);
    const text = [f.path, f.kind, f.verdict, f.reason || "", summaryWords(f)]
      .concat(found.map((g) => g.path + " " + g.words)).join("\n").toLowerCase();
    return { f, index, count: found.length, tr: null, under: null, text };
  });

  // The table holds a page of rows at a time, and a button adds the next:
  // a sort or a filter of 10,000 files redraws a few hundred rows.
  const kPage = 500;
  let order = rows.slice();
  let keep = [];
  let drawn = 0;
  const more = el("button", { id: "more", type: "button" });
  const put = () => {
    const body = document.createDocumentFragment();
    for (const end = Math.min(keep.length, drawn + kPage); drawn < end; ++drawn) {
      const r = keep[drawn];
      if (!r.tr) makeRows(r);
      body.appendChild(r.tr);
      if (r.under) body.appendChild(r.under);
    }
    tbody.appendChild(body);
    const left = keep.length - drawn;
    more.hidden = left === 0;
    more.textContent = "show " + Math.min(left, kPage) + " more (" + left + " not shown)";
    shown.textContent = keep.length + " of " + rows.length + " files match, " + drawn + " shown";
  };
  const draw = () => {
    const want = words.value.trim().toLowerCase();
    const verdict = pickVerdict.value;
    const kind = pickKind.value;
    keep = order.filter((r) => (!verdict || r.f.verdict === verdict) && (!kind || r.f.kind === kind) &&
      (!want || r.text.includes(want)));
    tbody.replaceChildren();
    drawn = 0;
    put();
  };
  more.addEventListener("click", put);
  document.body.appendChild(more);
  ths.forEach((th, i) => {
    th.addEventListener("click", () => {
      const up = th.getAttribute("aria-sort") !== "ascending";
      for (const other of ths) other.removeAttribute("aria-sort");
      th.setAttribute("aria-sort", up ? "ascending" : "descending");
      const key = columns[i].key;
      order = rows.slice().sort((a, b) => {
        const x = key(a.f), y = key(b.f);
        const c = x < y ? -1 : x > y ? 1 : 0;
        return up ? c : -c;
      });
      draw();
    });
  });
  let typing = 0;
  words.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(draw, 120);
  });
  pickVerdict.addEventListener("change", draw);
  pickKind.addEventListener("change", draw);
  draw();
})();
