// page.js - the script of the page that `tessik --html` writes. It reads the
// page data (a JSON record and the containers' bytes as base64, both in
// script elements that are never run), walks each container's atoms the way
// the library's checked walk does, and draws the tree and the bytes side by
// side. Both panes draw only the rows on screen, so a container of a million
// atoms or a 64 MiB leaf stays quick. Every string that comes from the file
// is put in with textContent: nothing from the file becomes markup.
/* eslint-env browser */
'use strict';

(function () {
  const HEADER = 20;        // bytes of an atom's header
  const ROOT_OFFSET = 12;   // where the root atom starts
  const MAX_NESTING = 1024; // no atom lies deeper
  const BYTES_PER_ROW = 16;
  const MAX_SPACER = 8000000; // px: taller lists scroll in proportion

  const data = JSON.parse(document.getElementById('tessik-data').textContent);
  let total = 0;
  for (const c of data.containers) total += c.size;
  const bytes = new Uint8Array(total);
  // The bytes before this script; the rest follow it (see finish()).
  let have = decodeInto(document.getElementById('tessik-bytes').textContent, 0);

  // Decodes base64 lines of contiguous bytes into `bytes` from `at` on,
  // with the browser's own decoder when it has one; returns their count.
  function decodeInto(text, at) {
    const start = at;
    let from = 0;
    while (from < text.length) {
      let to = text.indexOf('\n', from);
      if (to < 0) to = text.length;
      if (to > from) {
        const line = from === 0 && to === text.length ? text : text.slice(from, to);
        if (typeof Uint8Array.fromBase64 === 'function') {
          const part = Uint8Array.fromBase64(line);
          bytes.set(part, at);
          at += part.length;
        } else {
          const bin = atob(line);
          const n = bin.length;
          for (let i = 0; i < n; i++) bytes[at + i] = bin.charCodeAt(i);
          at += n;
        }
      }
      from = to + 1;
    }
    return at - start;
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function u32(b, at) {
    return ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
  }

  // A type as paths write it: printable ASCII as it is, '\', '/' and '['
  // escaped; a type with any other byte as one number, 0x00000005.
  function typeText(t) {
    let s = '';
    for (let shift = 24; shift >= 0; shift -= 8) {
      const c = (t >>> shift) & 255;
      if (c < 0x20 || c >= 0x7f) return '0x' + ('0000000' + (t >>> 0).toString(16)).slice(-8);
      if (c === 0x5c || c === 0x2f || c === 0x5b) s += '\\';
      s += String.fromCharCode(c);
    }
    return s;
  }

  function hex2(v) { return (v < 16 ? '0' : '') + v.toString(16); }
  function hex8(v) { return ('0000000' + v.toString(16)).slice(-8); }

  // ---- the walk ---------------------------------------------------------

  // Walks one container's bytes depth first in stored order with the
  // library's checks: a child must have a whole header and fit in what its
  // parent has left, else the parent's remaining children are skipped; an
  // atom deeper than MAX_NESTING is skipped with its subtree. Atoms are
  // kept in preorder in parallel arrays, so their offsets ascend.
  // `avail`: how many of the bytes have arrived; the walk stops at the
  // first header past them (the page's first screen, drawn early).
  function walk(b, avail) {
    const B = b.length;
    // At most one atom per 20 bytes; a container that big gets its arrays at once.
    let cap = Math.max(16, Math.min(Math.floor(B / HEADER) + 1, 1 << 16));
    let off = new Uint32Array(cap), size = new Uint32Array(cap), type = new Uint32Array(cap);
    let id = new Int32Array(cap), parent = new Int32Array(cap), end = new Int32Array(cap);
    let depth = new Uint16Array(cap), kids = new Uint16Array(cap);
    let n = 0;
    function grow() {
      cap = Math.min(cap * 4, Math.floor(B / HEADER) + 1);
      const g = (A, old) => { const a = new A(cap); a.set(old); return a; };
      off = g(Uint32Array, off); size = g(Uint32Array, size); type = g(Uint32Array, type);
      id = g(Int32Array, id); parent = g(Int32Array, parent); end = g(Int32Array, end);
      depth = g(Uint16Array, depth); kids = g(Uint16Array, kids);
    }
    function add(at, p, d) {
      if (n === cap) grow();
      off[n] = at; size[n] = u32(b, at); type[n] = u32(b, at + 4); id[n] = u32(b, at + 8) | 0;
      kids[n] = (b[at + 14] << 8) | b[at + 15]; parent[n] = p; depth[n] = d; end[n] = n + 1;
      return n++;
    }
    if (B >= ROOT_OFFSET + HEADER && avail >= ROOT_OFFSET + HEADER) {
      const rs = u32(b, ROOT_OFFSET);
      if (rs >= HEADER && ROOT_OFFSET + rs <= B) {
        // The open parents: their atom, the next child's place, their end,
        // the number of the next child.
        const sAtom = new Int32Array(MAX_NESTING + 2), sPos = new Float64Array(MAX_NESTING + 2);
        const sEnd = new Float64Array(MAX_NESTING + 2), sNext = new Int32Array(MAX_NESTING + 2);
        let top = -1;
        const root = add(ROOT_OFFSET, -1, 0);
        if (kids[root] !== 0) { top = 0; sAtom[0] = root; sPos[0] = ROOT_OFFSET + HEADER; sEnd[0] = ROOT_OFFSET + rs; sNext[0] = 1; }
        let cut = false;
        while (top >= 0) {
          const p = sAtom[top], count = kids[p], pend = sEnd[top];
          let pos = sPos[top], i = sNext[top];
          let pushed = false;
          while (i <= count) {
            if (pos + HEADER > pend) { i = count + 1; break; }
            if (pos + HEADER > avail) { cut = true; break; }
            const cs = u32(b, pos);
            if (cs < HEADER || pos + cs > pend) { i = count + 1; break; }
            const d = depth[p] + 1;
            const at = pos;
            pos += cs;
            i++;
            if (d > MAX_NESTING) continue;
            const c = add(at, p, d);
            if (kids[c] !== 0) {
              sPos[top] = pos; sNext[top] = i;
              top++;
              sAtom[top] = c; sPos[top] = at + HEADER; sEnd[top] = at + cs; sNext[top] = 1;
              pushed = true;
              break;
            }
          }
          if (cut) {
            for (; top >= 0; top--) end[sAtom[top]] = n;
            break;
          }
          if (!pushed) { end[p] = n; top--; }
        }
      }
    }
    return { n, off, size, type, id, parent, end, depth, kids };
  }

  // ---- one container as the page shows it ----------------------------------

  // The model of container `ci`: its bytes, its atoms, its damage placed in
  // the tree, what is open and what is shown.
  function makeModel(ci) {
    const c = data.containers[ci];
    const b = bytes.subarray(c.start, c.start + c.size);
    const avail = Math.max(0, Math.min(c.size, have - c.start));
    const m = walk(b, avail);
    m.partial = avail < c.size;
    m.c = c;
    m.b = b;
    m.open = new Uint8Array(m.n);
    // Small trees open whole; a big one opens its first two levels.
    for (let i = 0; i < m.n; i++) m.open[i] = m.n <= 20000 || m.depth[i] < 1 ? 1 : 0;
    // Each damage goes after the last found child of its parent (where
    // the missing child should be), or at the end when it has none.
    m.damage = (m.partial ? [] : c.damage || []).map((d) => {
      const p = d.parent >= 0 ? atomAt(m, d.parent) : -1;
      return { offset: d.offset, room: d.room || 0, words: d.words, parent: p, before: p >= 0 ? m.end[p] : m.n };
    });
    m.damage.sort((x, y) => x.before - y.before);
    // What the dictionary knows of the leaves, numbered in the library's
    // preorder: a prefix of it while the page is read, else only when the
    // two walks found the same atoms.
    m.avail = avail;
    m.mean = m.partial || m.n === c.atoms ? meaningsOf(c) : null;
    buildVisible(m);
    return m;
  }

  // ---- what the dictionary knows of the leaves ----------------------------

  // How a record shows its value (html.cpp, enum Shown): its text is in the
  // table, or the script writes it from the leaf's bytes as the library does.
  const SHOWN_VALUE = 0, SHOWN_WHY = 1, SHOWN_SIGNED = 3, SHOWN_UNSIGNED = 4, SHOWN_HEX = 5,
    SHOWN_CODE = 6, SHOWN_FIXED = 7, SHOWN_UFIXED = 8;

  function base64Bytes(text) {
    if (!text) return new Uint8Array(0);
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  // Reads the varints of `b` in turn; each call to the result gives the
  // next, or -1 past the end.
  function varintReader(b) {
    let i = 0;
    return () => {
      let v = 0, scale = 1;
      while (i < b.length) {
        const x = b[i++];
        v += (x & 127) * scale;
        if (x < 128) return v;
        scale *= 128;
      }
      return -1;
    };
  }

  // The meanings of container c's leaves, decoded once (the form is in
  // html.cpp, class Meanings): per atom in preorder its record or -1, and
  // each record's name, flags and text. Null when the page has none.
  function meaningsOf(c) {
    if (c.decodedMeanings !== undefined) return c.decodedMeanings;
    const src = c.meanings;
    c.decodedMeanings = null;
    if (!src || !src.codes || !Array.isArray(src.names) || !Array.isArray(src.texts)) return null;
    const desc = [], recText = [];
    let texts = 0;
    for (let next = varintReader(base64Bytes(src.records)), d = next(); d >= 0; d = next()) {
      const kind = d & 15;
      desc.push(d);
      recText.push(kind === SHOWN_VALUE || kind === SHOWN_WHY ? texts++ : -1);
    }
    const rec = new Int32Array(c.atoms).fill(-1);
    let at = 0, fresh = 0;
    for (let next = varintReader(base64Bytes(src.codes)), v = next(); v >= 0 && at < rec.length; v = next()) {
      if (v === 0) {
        const run = next();
        if (run < 0) break;
        at += run;
      } else {
        const r = v === 1 ? fresh++ : v - 2;
        rec[at++] = r < desc.length ? r : -1;
      }
    }
    const units = Array.isArray(src.units) ? src.units : [];
    c.decodedMeanings = { rec, desc, recText, names: src.names, units, texts: src.texts };
    return c.decodedMeanings;
  }

  // The shortest decimal of raw / 65536 that rounds back to raw, its last
  // digit rounded half to even (exact: every product stays below 2^53).
  function fixedText(raw) {
    const a = Math.abs(raw);
    for (let f = 0, p = 1; f <= 5; f++, p *= 10) {
      const q = Math.floor(a * p / 65536), r = a * p - q * 65536;
      const n = q + (r > 32768 || (r === 32768 && q % 2 === 1) ? 1 : 0);
      if (Math.abs(n * 65536 - a * p) * 2 >= p) continue;
      let digits = String(n);
      if (f > 0) {
        if (digits.length <= f) digits = '0'.repeat(f + 1 - digits.length) + digits;
        digits = digits.slice(0, digits.length - f) + '.' + digits.slice(digits.length - f);
      }
      return (raw < 0 ? '-' : '') + digits;
    }
    return undefined;
  }

  // A value written from `size` bytes at b[at] as record kind `kind` says.
  function shownText(kind, b, at, size) {
    if (size !== 1 && size !== 2 && size !== 4) return undefined;
    if (size !== 4 && (kind === SHOWN_CODE || kind === SHOWN_FIXED || kind === SHOWN_UFIXED)) return undefined;
    let u = 0;
    for (let i = 0; i < size; i++) u = u * 256 + b[at + i];
    const s = u >= 2 ** (8 * size - 1) ? u - 2 ** (8 * size) : u;
    switch (kind) {
    case SHOWN_SIGNED: return String(s);
    case SHOWN_UNSIGNED: return String(u);
    case SHOWN_HEX: return '0x' + u.toString(16);
    case SHOWN_CODE: {
      let t = '';
      for (let i = 0; i < 4; i++) {
        const ch = b[at + i];
        if (ch < 0x20 || ch > 0x7e || ch === 0x27) return '0x' + ('0000000' + u.toString(16)).slice(-8);
        t += String.fromCharCode(ch);
      }
      return "'" + t + "'";
    }
    case SHOWN_FIXED: return fixedText(s);
    case SHOWN_UFIXED: return fixedText(u);
    default: return undefined;
    }
  }

  // What the dictionary knows of atom a: { name, inferred, value, why }
  // (value or why undefined when the page has none), or null.
  function meaning(m, a) {
    const mm = m.mean;
    if (!mm || a >= mm.rec.length || mm.rec[a] < 0) return null;
    const r = mm.rec[a], d = mm.desc[r], kind = d & 15;
    const out = { name: mm.names[Math.floor(d / 32)], inferred: (d & 16) !== 0, value: undefined, why: undefined };
    if (kind === SHOWN_VALUE) out.value = mm.texts[mm.recText[r]];
    else if (kind === SHOWN_WHY) out.why = mm.texts[mm.recText[r]];
    // A leaf whose bytes have not all arrived waits for them.
    else if (m.off[a] + m.size[a] <= m.avail)
      out.value = shownText(kind, m.b, m.off[a] + HEADER, m.size[a] - HEADER) + (mm.units[Math.floor(d / 32)] || '');
    return out;
  }

  // The preorder index of the atom whose header starts at `at`, or -1.
  function atomAt(m, at) {
    let lo = 0, hi = m.n - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (m.off[mid] === at) return mid;
      if (m.off[mid] < at) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
  }

  // The innermost atom that holds byte `at`, or -1.
  function innermost(m, at) {
    let lo = 0, hi = m.n - 1, best = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (m.off[mid] <= at) { best = mid; lo = mid + 1; } else hi = mid - 1;
    }
    while (best >= 0 && at >= m.off[best] + m.size[best]) best = m.parent[best];
    return best;
  }

  // The rows on show: atoms (index >= 0) and damage (-1 - its number).
  function buildVisible(m) {
    const rows = new Int32Array(m.n + m.damage.length);
    const shownOpen = new Uint8Array(m.n);
    let r = 0, d = 0;
    const placeDamage = (upto) => {
      while (d < m.damage.length && m.damage[d].before <= upto) {
        const p = m.damage[d].parent;
        if (p < 0 || shownOpen[p]) rows[r++] = -1 - d;
        d++;
      }
    };
    let i = 0;
    while (i < m.n) {
      placeDamage(i);
      rows[r++] = i;
      if (m.open[i] || m.end[i] === i + 1) {
        shownOpen[i] = 1;
        i++;
      } else {
        i = m.end[i];
      }
    }
    placeDamage(m.n);
    m.rows = rows.subarray(0, r);
    m.rowOf = null;
  }

  function rowOfAtom(m, a) {
    if (!m.rowOf) {
      m.rowOf = new Int32Array(m.n).fill(-1);
      for (let r = 0; r < m.rows.length; r++) if (m.rows[r] >= 0) m.rowOf[m.rows[r]] = r;
    }
    return m.rowOf[a];
  }

  // The path that --get takes to the atom, and whether it leads there: a
  // step takes the first child of that type and ID, so an earlier sibling
  // with the same type and ID hides it.
  function pathOf(m, a) {
    const steps = [];
    let reachable = true;
    for (let x = a; x >= 0 && m.parent[x] >= 0; x = m.parent[x]) {
      steps.push(typeText(m.type[x]) + '[' + m.id[x] + ']');
      for (let s = m.parent[x] + 1; s < x; s = m.end[s]) {
        if (m.type[s] === m.type[x] && m.id[s] === m.id[x]) reachable = false;
      }
    }
    return { text: steps.length === 0 ? '/' : steps.reverse().join('/'), reachable };
  }

  // Parses a path as the tool does: "/" is the root; steps of a four-byte
  // type (escapes \xHH, \\, \/, \[, or the whole type as 0x and eight hex
  // digits) and an optional [ID]. Null when it is no path.
  function parsePath(text) {
    let i = 0;
    if (text === '/') return [];
    if (text[0] === '/') i = 1;
    const steps = [];
    while (i < text.length) {
      let t = 0;
      const number = /^0x([0-9a-fA-F]{8})(?=$|[\/\[])/.exec(text.slice(i));
      if (number) {
        t = parseInt(number[1], 16) >>> 0;
        i += 10;
      }
      // A step that is no type may be the dictionary's name of a leaf
      // under that parent ("isiz/width", "sprt[3]/layer"), as --get reads it.
      const word = /^[^\/\[\\]*/.exec(text.slice(i))[0];
      const named = !number && word.length > 0 && word.length !== 4 && text[i + word.length] !== '\\';
      if (named) i += word.length;
      for (let k = 0; k < 4 && !number && !named; k++) {
        if (i >= text.length) return null;
        let c = text.charCodeAt(i);
        if (c === 0x5c) {
          const e = text[i + 1];
          if (e === 'x' && /^[0-9a-fA-F]{2}$/.test(text.substr(i + 2, 2))) {
            c = parseInt(text.substr(i + 2, 2), 16);
            i += 4;
          } else if (e === '\\' || e === '/' || e === '[') {
            c = e.charCodeAt(0);
            i += 2;
          } else {
            return null;
          }
        } else {
          if (c > 0x7e || c < 0x20 || c === 0x2f || c === 0x5b) return null;
          i++;
        }
        t = (t * 256 + c) >>> 0;
      }
      const step = { type: t, id: null, name: named ? word.toLowerCase() : null };
      if (text[i] === '[') {
        const close = text.indexOf(']', i);
        if (close < 0) return null;
        const v = text.slice(i + 1, close);
        if (!/^-?\d+$/.test(v)) return null;
        step.id = Number(v) | 0;
        i = close + 1;
      }
      steps.push(step);
      if (i < text.length) {
        if (text[i] !== '/') return null;
        i++;
        if (i === text.length) return null;
      }
    }
    return steps;
  }

  // Whether atom c's name in the dictionary is `name` (lower case): its
  // short name, before any " (", or its whole name.
  function nameIs(m, c, name) {
    const nm = m.mean ? meaning(m, c) : null;
    if (!nm || !nm.name) return false;
    const whole = String(nm.name).toLowerCase();
    const cut = whole.indexOf(' (');
    return whole === name || (cut > 0 && whole.slice(0, cut) === name);
  }

  function resolvePath(m, steps) {
    if (m.n === 0) return -1;
    let a = 0;
    for (const st of steps) {
      let found = -1;
      for (let c = a + 1; c < m.end[a]; c = m.end[c]) {
        if ((st.name !== null ? nameIs(m, c, st.name) : m.type[c] === st.type) && (st.id === null || m.id[c] === st.id)) {
          found = c;
          break;
        }
      }
      if (found < 0) return -1;
      a = found;
    }
    return a;
  }

  // ---- a list that draws only its rows on screen ------------------------

  // `draw(rowElement, index)` fills one pooled row. Lists taller than
  // MAX_SPACER pixels scroll in proportion: the scroll bar's place maps to a
  // row, and the rows are drawn at the top of the view.
  function VList(pane, rowHeight, make, draw) {
    const spacer = el('div', 'spacer');
    const win = el('div', 'win');
    spacer.appendChild(win);
    pane.appendChild(spacer);
    const pool = [];
    let count = 0, scaled = false, first = 0;
    const self = {
      pane,
      setCount(n) {
        count = n;
        const h = n * rowHeight;
        scaled = h > MAX_SPACER;
        spacer.style.height = Math.min(h, MAX_SPACER) + 'px';
        self.render();
      },
      visibleRows() { return Math.max(1, Math.floor(pane.clientHeight / rowHeight)); },
      firstRow() { return first; },
      render() {
        const view = pane.clientHeight;
        const need = Math.ceil(view / rowHeight) + 2;
        while (pool.length < need) { const r = make(); pool.push(r); win.appendChild(r); }
        const top = pane.scrollTop;
        if (scaled) {
          const range = Math.max(1, spacer.offsetHeight - view);
          first = Math.round(Math.min(1, top / range) * Math.max(0, count - self.visibleRows()));
          win.style.top = top + 'px';
        } else {
          first = Math.floor(top / rowHeight);
          win.style.top = first * rowHeight + 'px';
        }
        for (let k = 0; k < pool.length; k++) {
          const i = first + k;
          const r = pool[k];
          if (i < count) {
            r.hidden = false;
            r.listIndex = i;
            draw(r, i);
          } else {
            r.hidden = true;
            r.listIndex = -1;
          }
        }
      },
      // Scrolls so that row i is on screen (in the middle when it was not).
      show(i) {
        const vis = self.visibleRows();
        if (i >= first && i < first + vis - 1 && !scaled) return;
        const target = Math.max(0, i - Math.floor(vis / 2));
        if (scaled) {
          const range = Math.max(1, spacer.offsetHeight - pane.clientHeight);
          pane.scrollTop = Math.round(target / Math.max(1, count - vis) * range);
        } else {
          pane.scrollTop = target * rowHeight;
        }
        self.render();
        // The proportional map rounds: put the row exactly where it belongs.
        if (scaled && (i < first || i >= first + vis)) { first = target; }
      },
    };
    pane.addEventListener('scroll', () => self.render(), { passive: true });
    return self;
  }

  // ---- the page ----------------------------------------------------------

  const state = { ci: 0, m: null, sel: -1, selDamage: -1, hits: [], hit: -1, models: [] };

  const bar = el('div', 'bar');
  const title = el('span', 'title', data.title);
  const status = el('span', 'status');
  status.id = 'status';
  const search = el('input', 'search');
  search.placeholder = '/ search: type, path, ID, value';
  search.setAttribute('aria-label', 'search by type, path, ID or value');
  const hits = el('span', 'hits');
  const pathBox = el('input', 'path');
  pathBox.readOnly = true;
  pathBox.setAttribute('aria-label', 'path of the selected atom, for --get');
  const copy = el('button', '', 'copy path');
  const theme = el('button', '', 'scheme: auto');
  const legend = el('span', 'legend');
  legend.appendChild(el('span', 'lh', 'header'));
  legend.appendChild(el('span', 'ld', 'data'));
  for (const x of [title, status, search, hits, pathBox, copy, theme, legend]) bar.appendChild(x);
  document.body.appendChild(bar);

  // A damaged file: what a salvage of it would keep and lose.
  if (data.salvage) {
    const sv = data.salvage;
    const box = el('div', 'salvage why');
    box.id = 'salvage';
    const lines = [sv.atoms !== undefined
      ? 'damaged: tessik --salvage FILE --output=OUT would keep ' + sv.atoms + ' atoms' +
        (sv.changes.length ? ' and change this:' : '')
      : 'damaged: tessik --salvage can keep nothing of it: ' + sv.why];
    for (const c of sv.changes || []) lines.push('  byte ' + c.offset + ', ' + c.length + ' bytes ' + c.what + ': ' + c.why);
    box.textContent = lines.join('\n');
    document.body.appendChild(box);
  }

  const main = el('div', 'main');
  document.body.appendChild(main);
  let side = null, sideList = null;
  // When a sample plays, in its track's units and in seconds.
  function sampleTime(c) {
    if (c.time === undefined) return '';
    const s = (units, secs) => units + (secs !== undefined ? ' (' + secs + ' s)' : '');
    return ', at ' + s(c.time, c.timeSeconds) + ' for ' + s(c.duration, c.durationSeconds);
  }
  if (data.kind === 'movie') {
    side = el('div', 'side');
    const tracks = el('div', 'tracks');
    const lines = [(data.tracks || []).length + ' tracks, ' + data.containers.length + ' containers'];
    for (const t of data.tracks || []) {
      lines.push('track ' + t.track + ' (' + t.handler + ') id ' + t.id + ', ' + t.samples + ' samples' +
        (t.timescale ? ', scale ' + t.timescale : '') +
        (t.duration !== undefined ? ', ' + t.duration + ' units (' + t.durationSeconds + ' s) long' : ''));
    }
    for (const d of data.damage || []) lines.push('damage at byte ' + d.offset + ': ' + d.words);
    tracks.textContent = lines.join('\n');
    side.appendChild(tracks);
    const listPane = el('div', 'pane list');
    listPane.tabIndex = 0;
    side.appendChild(listPane);
    main.appendChild(side);
    sideList = VList(listPane, 20, () => el('div', 'row'), (r, i) => {
      const c = data.containers[i];
      r.textContent = 't' + c.track + ' ' + c.label + ', ' + c.size + ' bytes' + sampleTime(c) + (c.damage.length ? '  damaged' : '');
      r.title = r.textContent;
      r.classList.toggle('selected', i === state.ci);
      r.classList.toggle('damage', c.damage.length > 0);
    });
    listPane.addEventListener('click', (e) => {
      const r = e.target.closest('.row');
      if (r && r.listIndex >= 0) openContainer(r.listIndex);
    });
  }
  const treePane = el('div', 'pane tree');
  treePane.tabIndex = 0;
  treePane.setAttribute('role', 'tree');
  treePane.setAttribute('aria-label', 'atoms');
  const hexPane = el('div', 'pane hex');
  hexPane.tabIndex = 0;
  hexPane.setAttribute('aria-label', 'bytes');
  main.appendChild(treePane);
  main.appendChild(hexPane);
  const info = el('div', 'info');
  document.body.appendChild(info);

  function makeTreeRow() {
    const r = el('div', 'row');
    r.setAttribute('role', 'treeitem');
    r.tog = r.appendChild(el('span', 'tog'));
    r.type = r.appendChild(el('span', 'type'));
    r.idS = r.appendChild(el('span', 'id'));
    r.offS = r.appendChild(el('span', 'off'));
    r.sizeS = r.appendChild(el('span', 'size'));
    r.nameS = r.appendChild(el('span', 'name'));
    r.valueS = r.appendChild(el('span', 'value'));
    return r;
  }

  // A leaf's first bytes as a hint of its value, when the dictionary has
  // no decoded value for it.
  function preview(m, a) {
    const start = m.off[a] + HEADER, stop = Math.min(m.off[a] + m.size[a], start + 8);
    let s = '';
    for (let i = start; i < stop; i++) s += hex2(m.b[i]);
    return s + (m.size[a] - HEADER > 8 ? '\u2026' : '');
  }

  function drawTreeRow(r, i) {
    const m = state.m;
    const a = m.rows[i];
    r.style.paddingLeft = '';
    if (a < 0) {
      const d = m.damage[-1 - a];
      r.className = 'row damage' + (state.selDamage === -1 - a ? ' selected' : '');
      r.style.paddingLeft = ((d.parent >= 0 ? m.depth[d.parent] + 1 : 0) * 14) + 'px';
      r.tog.textContent = '!';
      r.type.textContent = 'damage at byte ' + d.offset + ': ' + d.words;
      r.idS.textContent = r.offS.textContent = r.sizeS.textContent = r.nameS.textContent = r.valueS.textContent = '';
      r.nameS.title = '';
      r.atom = -1;
      r.dmg = -1 - a;
      delete r.dataset.off;
      delete r.dataset.size;
      r.dataset.damage = d.offset;
      return;
    }
    r.atom = a;
    r.dmg = -1;
    r.dataset.off = m.off[a];
    r.dataset.size = m.size[a];
    delete r.dataset.damage;
    r.className = 'row' + (a === state.sel ? ' selected' : '') + (state.hitSet && state.hitSet.has(a) ? ' hit' : '');
    r.style.paddingLeft = (m.depth[a] * 14) + 'px';
    const parentLike = m.kids[a] !== 0;
    r.tog.textContent = parentLike ? (m.open[a] ? '\u25be' : '\u25b8') : '';
    if (parentLike) r.setAttribute('aria-expanded', m.open[a] ? 'true' : 'false');
    else r.removeAttribute('aria-expanded');
    r.type.textContent = typeText(m.type[a]);
    r.idS.textContent = 'id ' + m.id[a];
    r.offS.textContent = '@' + m.off[a];
    r.sizeS.textContent = m.size[a] + ' B' + (parentLike ? ', ' + (m.end[a] - a - 1) + ' inside' : '');
    const named = meaning(m, a);
    r.nameS.textContent = named && named.name ? named.name + (named.inferred ? ' (inferred)' : '') : '';
    r.nameS.title = named && named.inferred ? 'a name inferred from sample files' : '';
    r.valueS.textContent = named && named.value !== undefined ? String(named.value) : (parentLike ? '' : preview(m, a));
    r.valueS.title = r.valueS.textContent;  // a value longer than the row, whole on hover and below
  }

  const tree = VList(treePane, 20, makeTreeRow, drawTreeRow);

  function makeHexRow() {
    const r = el('div', 'row');
    r.addr = r.appendChild(el('span', 'addr'));
    r.cells = [];
    r.chars = [];
    for (let k = 0; k < BYTES_PER_ROW; k++) {
      const c = r.appendChild(el('span', 'b'));
      c.cell = k;
      r.cells.push(c);
    }
    const text = r.appendChild(el('span', 'text'));
    for (let k = 0; k < BYTES_PER_ROW; k++) {
      const c = text.appendChild(el('span', 't'));
      c.cell = k;
      r.chars.push(c);
    }
    return r;
  }

  // Selection on the byte pane: [start, end) with the header part first.
  function selectionRange() {
    const m = state.m;
    if (state.sel >= 0) return { start: m.off[state.sel], head: m.off[state.sel] + HEADER, end: m.off[state.sel] + m.size[state.sel] };
    if (state.selDamage >= 0) {
      const d = m.damage[state.selDamage];
      const end = Math.min(m.b.length, d.offset + Math.max(1, d.room));
      return { start: d.offset, head: -1, end, damage: true };
    }
    return null;
  }

  function drawHexRow(r, i) {
    const m = state.m;
    const base = i * BYTES_PER_ROW;
    r.base = base;
    r.addr.textContent = hex8(base);
    const s = selectionRange();
    let a = -1;
    for (let k = 0; k < BYTES_PER_ROW; k++) {
      const at = base + k;
      const c = r.cells[k], t = r.chars[k];
      if (at >= m.b.length) {
        c.textContent = '  '; t.textContent = ' ';
        c.className = 'b'; t.className = 't';
        c.removeAttribute('data-off'); t.removeAttribute('data-off');
        continue;
      }
      const v = m.b[at];
      c.textContent = hex2(v);
      t.textContent = v >= 0x20 && v < 0x7f ? String.fromCharCode(v) : '.';
      if (a < 0 || at >= m.off[a] + m.size[a] || (a + 1 < m.n && at >= m.off[a + 1])) a = innermost(m, at);
      let cls = a >= 0 && at < m.off[a] + HEADER ? ' hd' : '';
      if (s && at >= s.start && at < s.end) cls += s.damage ? ' sx' : at < s.head ? ' sh' : ' sd';
      c.className = 'b' + cls;
      t.className = 't' + cls;
      c.dataset.off = at;
      t.dataset.off = at;
    }
  }

  const hex = VList(hexPane, 18, makeHexRow, drawHexRow);

  function setStatus() {
    const m = state.m;
    const c = m.c;
    if (m.partial) {
      status.textContent = 'reading the page: ' + have + ' of ' + total + ' bytes';
      return;
    }
    const words = m.n + ' atoms, ' + c.size + ' bytes' +
      (c.damage.length ? ', damaged (' + c.damage.length + ')' : ', sound') +
      (m.n !== c.atoms ? '; the library counts ' + c.atoms + ' atoms' : '');
    status.textContent = words;
    status.dataset.atoms = m.n;
    status.dataset.libraryAtoms = c.atoms;
    status.dataset.damage = c.damage.length;
    const s = selectionRange();
    status.dataset.selStart = s ? s.start : '';
    status.dataset.selEnd = s ? s.end : '';
    status.dataset.selAtom = state.sel >= 0 ? m.off[state.sel] : '';
  }

  function describe() {
    const m = state.m;
    if (state.sel >= 0) {
      const a = state.sel;
      const p = pathOf(m, a);
      pathBox.value = p.text;
      pathBox.title = p.reachable ? 'tessik --get=' + p.text + ' FILE' : 'an earlier sibling has the same type and ID: --get finds that one';
      const dataSize = m.size[a] - HEADER;
      let line = "'" + typeText(m.type[a]) + "' id " + m.id[a] + ', ' + (m.kids[a] ? m.kids[a] + ' children' : 'leaf') +
        ': header ' + m.off[a] + '..' + (m.off[a] + HEADER - 1) +
        (dataSize > 0 ? ', data ' + (m.off[a] + HEADER) + '..' + (m.off[a] + m.size[a] - 1) + ' (' + dataSize + ' bytes)' : ', no data');
      const named = meaning(m, a);
      if (named && named.name) line += ' \u2014 ' + named.name + (named.inferred ? ' (inferred)' : '');
      if (named && named.value !== undefined) line += ' = ' + named.value;
      else if (named && named.why) line += ' (not decoded: ' + named.why + ')';
      if (!p.reachable) line += '  (an earlier sibling has the same type and ID)';
      info.textContent = line;
    } else if (state.selDamage >= 0) {
      const d = m.damage[state.selDamage];
      pathBox.value = '';
      info.textContent = 'damage at byte ' + d.offset + ': ' + d.words;
    } else {
      pathBox.value = '';
      info.textContent = m.n === 0 ? 'no atom can be read from this container' : 'click an atom or a byte';
    }
  }

  function refresh() {
    tree.render();
    hex.render();
    setStatus();
    describe();
  }

  function openAncestors(m, a) {
    let changed = false;
    for (let p = m.parent[a]; p >= 0; p = m.parent[p]) {
      if (!m.open[p]) { m.open[p] = 1; changed = true; }
    }
    if (changed) { buildVisible(m); tree.setCount(m.rows.length); }
  }

  function selectAtom(a, from) {
    const m = state.m;
    state.sel = a;
    state.selDamage = -1;
    if (a >= 0) {
      openAncestors(m, a);
      if (from !== 'tree') tree.show(rowOfAtom(m, a));
      if (from !== 'hex') hex.show(Math.floor(m.off[a] / BYTES_PER_ROW));
    }
    refresh();
  }

  function selectDamage(d) {
    const m = state.m;
    state.sel = -1;
    state.selDamage = d;
    hex.show(Math.floor(m.damage[d].offset / BYTES_PER_ROW));
    refresh();
  }

  function toggle(a) {
    const m = state.m;
    if (m.kids[a] === 0) return;
    m.open[a] = m.open[a] ? 0 : 1;
    buildVisible(m);
    tree.setCount(m.rows.length);
    refresh();
  }

  function openContainer(ci) {
    state.ci = ci;
    if (!state.models[ci]) state.models[ci] = makeModel(ci);
    state.m = state.models[ci];
    state.sel = -1;
    state.selDamage = -1;
    state.hits = [];
    state.hitSet = null;
    hits.textContent = '';
    treePane.scrollTop = 0;
    hexPane.scrollTop = 0;
    tree.setCount(state.m.rows.length);
    hex.setCount(Math.ceil(state.m.b.length / BYTES_PER_ROW));
    if (sideList) sideList.render();
    showContainerImages(ci);
    refresh();
  }

  treePane.addEventListener('click', (e) => {
    const r = e.target.closest('.row');
    if (!r || r.listIndex < 0) return;
    if (r.dmg >= 0) { selectDamage(r.dmg); return; }
    if (e.target === r.tog) toggle(r.atom);
    selectAtom(r.atom, 'tree');
  });
  treePane.addEventListener('dblclick', (e) => {
    const r = e.target.closest('.row');
    if (r && r.atom >= 0 && e.target !== r.tog) toggle(r.atom);
  });
  hexPane.addEventListener('click', (e) => {
    const t = e.target;
    if (!t.dataset || t.dataset.off === undefined) return;
    const a = innermost(state.m, Number(t.dataset.off));
    if (a >= 0) selectAtom(a, 'hex');
    else { state.sel = -1; state.selDamage = -1; refresh(); info.textContent = 'byte ' + t.dataset.off + ' belongs to no atom'; }
  });

  // Arrows move through the rows, Right and Left open and close (or go to
  // the first child and the parent), Enter opens and closes.
  treePane.addEventListener('keydown', (e) => {
    const m = state.m;
    if (m.rows.length === 0) return;
    let r = state.sel >= 0 ? rowOfAtom(m, state.sel) : -1;
    const page = tree.visibleRows() - 1;
    const go = (to) => {
      to = Math.max(0, Math.min(m.rows.length - 1, to));
      const v = m.rows[to];
      if (v >= 0) selectAtom(v, 'key'); else { selectDamage(-1 - v); tree.show(to); }
      e.preventDefault();
    };
    if (r < 0 && state.selDamage >= 0) r = Array.prototype.indexOf.call(m.rows, -1 - state.selDamage);
    switch (e.key) {
    case 'ArrowDown': go(r + 1); break;
    case 'ArrowUp': go(r < 0 ? 0 : r - 1); break;
    case 'PageDown': go(r + page); break;
    case 'PageUp': go(r - page); break;
    case 'Home': go(0); break;
    case 'End': go(m.rows.length - 1); break;
    case 'ArrowRight':
      if (state.sel >= 0 && m.kids[state.sel]) {
        if (!m.open[state.sel]) toggle(state.sel); else go(r + 1);
      }
      e.preventDefault();
      break;
    case 'ArrowLeft':
      if (state.sel >= 0) {
        if (m.kids[state.sel] && m.open[state.sel]) toggle(state.sel);
        else if (m.parent[state.sel] >= 0) selectAtom(m.parent[state.sel], 'key');
      }
      e.preventDefault();
      break;
    case 'Enter':
      if (state.sel >= 0) { toggle(state.sel); tree.show(rowOfAtom(m, state.sel)); }
      e.preventDefault();
      break;
    default: break;
    }
  });

  document.addEventListener('keydown', (e) => {
    if (e.key === '/' && document.activeElement !== search) {
      e.preventDefault();
      search.focus();
      search.select();
    } else if (e.key === 'Escape' && document.activeElement === search) {
      treePane.focus();
    }
  });

  // ---- search ----------------------------------------------------------

  // The atoms that match: the path (when the text reads as one), the
  // type, the ID, a name or decoded value from the dictionary, and the
  // leaves whose data hold the text's bytes (or "0x..." as bytes).
  function findAll(m, q) {
    const found = new Set();
    if (q.indexOf('/') >= 0 || q.indexOf('[') >= 0) {
      const steps = parsePath(q);
      if (steps) {
        const a = resolvePath(m, steps);
        if (a >= 0) found.add(a);
      }
    }
    const isNum = /^-?\d+$/.test(q);
    const qid = isNum ? Number(q) | 0 : 0;
    const ql = q.toLowerCase();
    for (let a = 0; a < m.n; a++) {
      if ((isNum && m.id[a] === qid) || typeText(m.type[a]) === q) found.add(a);
      else if (m.mean) {
        const nm = meaning(m, a);
        if (nm && ((nm.name && String(nm.name).toLowerCase().indexOf(ql) >= 0) ||
            (nm.value !== undefined && String(nm.value).toLowerCase().indexOf(ql) >= 0))) found.add(a);
      }
    }
    let pat = null;
    if (/^0x([0-9a-fA-F]{2})+$/.test(q)) {
      pat = new Uint8Array((q.length - 2) / 2);
      for (let k = 0; k < pat.length; k++) pat[k] = parseInt(q.substr(2 + 2 * k, 2), 16);
    } else if (q.length >= 2) {
      pat = new TextEncoder().encode(q);
    }
    if (pat && pat.length > 0) {
      const b = m.b;
      let at = b.indexOf(pat[0]);
      while (at >= 0 && at + pat.length <= b.length) {
        let k = 1;
        while (k < pat.length && b[at + k] === pat[k]) k++;
        if (k === pat.length) {
          const a = innermost(m, at);
          if (a >= 0 && m.kids[a] === 0 && at >= m.off[a] + HEADER && at + pat.length <= m.off[a] + m.size[a]) found.add(a);
        }
        at = b.indexOf(pat[0], at + 1);
      }
    }
    return Array.from(found).sort((x, y) => x - y);
  }

  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const q = search.value.trim();
    const m = state.m;
    if (q !== state.lastQuery) {
      state.lastQuery = q;
      state.hits = q ? findAll(m, q) : [];
      state.hitSet = new Set(state.hits);
      state.hit = -1;
    }
    if (state.hits.length === 0) {
      hits.textContent = q ? 'no match' : '';
      refresh();
      return;
    }
    state.hit = (state.hit + (e.shiftKey ? -1 : 1) + state.hits.length) % state.hits.length;
    hits.textContent = (state.hit + 1) + ' of ' + state.hits.length;
    selectAtom(state.hits[state.hit], 'search');
  });

  copy.addEventListener('click', () => {
    pathBox.focus();
    pathBox.select();
    if (navigator.clipboard) navigator.clipboard.writeText(pathBox.value).catch(() => {});
  });

  const schemes = ['auto', 'light', 'dark'];
  let scheme = 0;
  theme.addEventListener('click', () => {
    scheme = (scheme + 1) % schemes.length;
    document.documentElement.classList.remove('light', 'dark');
    if (schemes[scheme] !== 'auto') document.documentElement.classList.add(schemes[scheme]);
    theme.textContent = 'scheme: ' + schemes[scheme];
  });

  window.addEventListener('resize', () => { tree.render(); hex.render(); if (sideList) sideList.render(); });

  // ---- pictures ------------------------------------------------------------

  // A movie's sprite tracks, each rendered frame by frame with a player,
  // and the sprite images of the open container above its tree. They come
  // in an element of their own after this script (PNG that the tool made,
  // in base64) and are put in once the page is whole. Names from the file
  // go in as text; a frame or image that could not be made shows why.
  const pics = { data: null, box: null, strip: null, byContainer: new Map() };
  if (data.kind === 'movie') {
    pics.box = el('div', 'pictures');
    pics.box.id = 'pictures';
    pics.box.setAttribute('aria-label', 'sprite frames');
    side.insertBefore(pics.box, side.querySelector('.list'));
    // The tree and the images strip share a column.
    const column = el('div', 'treecol');
    main.insertBefore(column, treePane);
    pics.strip = el('div', 'pics');
    pics.strip.id = 'images';
    pics.strip.setAttribute('aria-label', 'sprite images of this container');
    pics.strip.hidden = true;
    column.appendChild(pics.strip);
    column.appendChild(treePane);
  }

  function pngFigure(cls, png, alt, caption, why) {
    const f = el('figure', cls);
    if (png !== undefined) {
      const img = el('img');
      img.alt = alt;
      img.src = 'data:image/png;base64,' + png;
      f.appendChild(img);
    } else {
      f.classList.add('bad');
      f.appendChild(el('div', 'why', alt + ': ' + why));
    }
    f.appendChild(el('figcaption', '', caption));
    return f;
  }

  function secondsOf(units, scale) { return scale > 0 ? String(+(units / scale).toFixed(6)) : '?'; }

  // One sprite track's player: the frame on show, play and pause, a
  // scrubber, the frame's time, and every frame below as a thumbnail.
  function makePlayer(t) {
    const p = el('section', 'player');
    p.setAttribute('aria-label', 'frames of track ' + t.track);
    const frames = t.frames || [];
    const scale = t.timescale || 600;
    p.appendChild(el('div', 'phead', 'track ' + t.track + ': ' + t.samples + ' frames' +
      (frames[0] && frames[0].width ? ', ' + frames[0].width + '\u00d7' + frames[0].height : '')));
    if (t.why) p.appendChild(el('div', 'why', 'the frames cannot be drawn: ' + t.why));
    p.dataset.track = t.track;
    p.dataset.frames = frames.length;
    if (frames.length === 0) return p;
    const stage = p.appendChild(el('div', 'stage'));
    const shown = el('img', 'frame');
    const failed = el('div', 'why');
    // A small frame is shown a whole number of times larger, up to about 160 pixels high.
    shown.addEventListener('load', () => {
      const k = Math.max(1, Math.floor(Math.min(160 / shown.naturalHeight, 400 / shown.naturalWidth)));
      shown.style.width = shown.naturalWidth * k + 'px';
    });
    stage.appendChild(shown);
    stage.appendChild(failed);
    const controls = p.appendChild(el('div', 'controls'));
    const play = controls.appendChild(el('button', 'play', 'play'));
    play.setAttribute('aria-pressed', 'false');
    play.setAttribute('aria-label', 'play track ' + t.track);
    const scrub = controls.appendChild(el('input', 'scrub'));
    scrub.type = 'range';
    scrub.min = 1;
    scrub.max = frames.length;
    scrub.value = 1;
    scrub.setAttribute('aria-label', 'frame of track ' + t.track);
    const when = controls.appendChild(el('span', 'when'));
    when.setAttribute('aria-live', 'polite');
    if (frames.length < t.samples) {
      p.appendChild(el('div', 'note', 'frames 1-' + frames.length + ' of ' + t.samples + ' shown; use --frames for all'));
    }
    for (const w of t.cannotDraw || []) p.appendChild(el('div', 'note', 'not drawn as the movie shows it: ' + w)).dataset.cannot = w;
    const thumbs = p.appendChild(el('div', 'thumbs'));
    frames.forEach((f, k) => {
      const fig = pngFigure('thumb', f.png, 'frame ' + (k + 1), (k + 1) + ': ' + f.timeSeconds + ' s', f.why);
      fig.dataset.index = k + 1;
      fig.dataset.time = f.time;
      thumbs.appendChild(fig);
    });
    let at = 0, timer = 0;
    function show(k) {
      at = k;
      const f = frames[k];
      if (f.png !== undefined) {
        shown.src = thumbs.children[k].firstChild.src;
        shown.alt = 'track ' + t.track + ', frame ' + (k + 1);
        shown.hidden = false;
        failed.hidden = true;
      } else {
        shown.hidden = true;
        failed.hidden = false;
        failed.textContent = 'frame ' + (k + 1) + ': ' + f.why;
      }
      scrub.value = k + 1;
      when.textContent = 'frame ' + (k + 1) + ' of ' + frames.length + ', sample ' + f.sample + ', at ' +
        f.time + ' (' + f.timeSeconds + ' s) for ' + f.duration + ' (' + secondsOf(f.duration, scale) + ' s)';
      p.dataset.frame = k + 1;
      for (const c of thumbs.children) c.classList.toggle('selected', Number(c.dataset.index) === k + 1);
    }
    function stop() {
      clearTimeout(timer);
      timer = 0;
      play.textContent = 'play';
      play.setAttribute('aria-pressed', 'false');
      p.dataset.playing = '0';
    }
    // Each frame stays for its duration; the last one ends the play.
    function step() {
      if (at + 1 >= frames.length) { stop(); return; }
      show(at + 1);
      if (at + 1 >= frames.length) { stop(); return; }
      timer = setTimeout(step, Math.max(10, frames[at].duration * 1000 / scale));
    }
    play.addEventListener('click', () => {
      if (timer) { stop(); return; }
      if (at + 1 >= frames.length) show(0);
      play.textContent = 'pause';
      play.setAttribute('aria-pressed', 'true');
      p.dataset.playing = '1';
      timer = setTimeout(step, Math.max(10, frames[at].duration * 1000 / scale));
    });
    scrub.addEventListener('input', () => { stop(); show(Number(scrub.value) - 1); });
    thumbs.addEventListener('click', (e) => {
      const fig = e.target.closest('figure');
      if (fig) { stop(); show(Number(fig.dataset.index) - 1); }
    });
    stop();
    show(0);
    return p;
  }

  // ---- the wired player --------------------------------------------------
  //
  // The first sprite track whose samples hold event handlers gets a player
  // of its own that draws the sprites from their images and runs the
  // handlers (actions.js) on pointer, idle and frame-loaded events: the
  // canvas "player", the label "frame-label" and the log "event-log". Its
  // sprites' state comes from the samples' atoms, as the dictionary names
  // and decodes them, and it draws them as the tool draws a frame: the
  // track's background, each sprite's image from its registration point
  // through its matrix, pixel by pixel in the sprite's graphics mode.
  const EVENT_FRAME_LOADED = 0x6672616d, EVENT_IDLE = 0x69646c65; // 'fram', 'idle'
  const SPRITE = 0x73707274, DFLT = 0x64666c74, EVNT = 0x65766e74, ACTN = 0x6163746e, WHIC = 0x77686963,
    PARM = 0x7061726d, TARG = 0x74617267, LIST = 0x6c697374, NAME = 0x6e616d65, IMCT = 0x696d6374,
    IMAG = 0x696d6167, IMRG = 0x696d7267;
  // Nested atoms of a parameter read as deep as this (expressions and
  // conditions stop well before it).
  const TREE_DEPTH = 40;

  // The children of atom a, in stored order.
  function childrenOf(m, a) {
    const out = [];
    for (let c = a + 1; c < m.end[a]; c = m.end[c]) out.push(c);
    return out;
  }
  function leafBytes(m, a) { return m.b.subarray(m.off[a] + HEADER, m.off[a] + m.size[a]); }
  function int16(b) { return b.length >= 2 ? ((b[0] << 8 | b[1]) << 16) >> 16 : NaN; }
  function int32(b) { return b.length >= 4 ? u32(b, 0) | 0 : NaN; }
  function code(n) {
    return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  }
  // A name's text, as Latin-1: a Pascal string (a length byte that counts
  // the bytes after it), or else the bytes themselves, as samples often
  // store names.
  function pstring(b) {
    const pascal = b.length > 0 && b[0] === b.length - 1;
    let t = '';
    for (let i = pascal ? 1 : 0; i < b.length; i++) if (b[i] !== 0) t += String.fromCharCode(b[i]);
    return t;
  }

  // Atom a and what it holds, for the interpreter: its type (four
  // characters and the number), ID, bytes (a leaf) or children, and for an
  // action list the actions.
  function treeOf(m, a, depth) {
    const node = { type: code(m.type[a] >>> 0), typeNumber: m.type[a] >>> 0, id: m.id[a] >>> 0, bytes: null, kids: [] };
    if (m.kids[a] === 0) node.bytes = leafBytes(m, a);
    else if (depth < TREE_DEPTH) {
      // An action list's atoms are read once, as its actions: read again
      // as plain atoms, each level of lists would double the work.
      if (m.type[a] === LIST) node.actions = actionsOf(m, a, depth + 1);
      else for (const c of childrenOf(m, a)) node.kids.push(treeOf(m, c, depth + 1));
    }
    return node;
  }

  // An action's target: its atoms, each with the dictionary's words.
  function targetOf(m, t) {
    const out = [];
    for (const c of childrenOf(m, t)) {
      const kind = code(m.type[c] >>> 0);
      const b = m.kids[c] === 0 ? leafBytes(m, c) : new Uint8Array(0);
      const mean = meaning(m, c);
      const words = mean && mean.name ? mean.name.replace(/^target: /, '') + (mean.value ? ' ' + mean.value : '') : '';
      let value = null;
      if (kind === 'spid' || kind === 'trid' || kind === 'trin') value = int32(b);
      else if (kind === 'spin') value = int16(b);
      else if (kind === 'spna') value = pstring(b);
      else if (kind === 'trty') value = b.length >= 4 ? code(u32(b, 0)) : '';
      if (kind === 'why ') continue;
      out.push({ kind, value, words });
    }
    return out;
  }

  // An event's (or action list's) actions: each with the dictionary's
  // name, its parameters in order of their IDs (a leaf's value and bytes,
  // or a nested parameter's atoms) and its target.
  function actionsOf(m, ev, depth) {
    const list = [];
    for (const a of childrenOf(m, ev)) {
      if (m.type[a] !== ACTN) continue;
      let name = null, number = 0, target = null;
      const params = [];
      for (const c of childrenOf(m, a)) {
        if (m.type[c] === WHIC) {
          const b = leafBytes(m, c);
          number = b.length >= 4 ? u32(b, 0) : 0;
          const mean = meaning(m, c);
          // The words are the action's name, maybe with its number after it.
          if (mean && mean.value) name = mean.value.replace(/ \(\d+\)$/, '');
        } else if (m.type[c] === PARM) {
          if (m.kids[c] === 0) {
            const mean = meaning(m, c);
            params.push({ id: m.id[c], text: mean && mean.value !== undefined ? mean.value : '', bytes: leafBytes(m, c) });
          } else {
            params.push({ id: m.id[c], text: '', bytes: null, node: treeOf(m, c, depth + 1) });
          }
        } else if (m.type[c] === TARG && m.kids[c] !== 0) {
          target = targetOf(m, c);
        }
      }
      params.sort((x, y) => x.id - y.id);
      list.push({ name, number, params, target });
    }
    return list;
  }

  // One sample's sprites and handlers: key frame or not, each sprite's
  // properties it sets, each sprite's and the frame's events, and a key
  // frame's images' registration points.
  function readSample(ci) {
    const m = makeModel(ci);
    const out = { ci, key: false, sprites: new Map(), events: new Map(), frameEvents: new Map(), registration: new Map() };
    if (m.n === 0) return out;
    for (const a of childrenOf(m, 0)) {
      if (m.type[a] === DFLT) {
        out.key = true;
        for (const ct of childrenOf(m, a)) {
          if (m.type[ct] !== IMCT) continue;
          for (const im of childrenOf(m, ct)) {
            if (m.type[im] !== IMAG) continue;
            for (const r of childrenOf(m, im)) {
              const b = m.type[r] === IMRG && m.kids[r] === 0 ? leafBytes(m, r) : null;
              if (b && b.length >= 8) out.registration.set(m.id[im], [int32(b) / 65536, (u32(b, 4) | 0) / 65536]);
            }
          }
        }
      } else if (m.type[a] === EVNT) out.frameEvents.set(m.id[a] >>> 0, actionsOf(m, a, 0));
      else if (m.type[a] === SPRITE) {
        const set = {}, events = new Map();
        for (const c of childrenOf(m, a)) {
          const t = m.type[c];
          if (t === EVNT) { events.set(m.id[c] >>> 0, actionsOf(m, c, 0)); continue; }
          if (m.kids[c] !== 0) continue;
          const b = leafBytes(m, c);
          if (t === 1 && b.length >= 36) set.m = TessikWired.matrix(b);
          else if (t === 4 && b.length >= 1) set.visible = (b.length >= 2 ? int16(b) : b[0]) !== 0;
          else if (t === 5 && b.length >= 2) set.layer = int16(b);
          else if (t === 6 && b.length >= 4) {
            set.mode = int32(b);
            if (b.length >= 10) set.op = [0, 1, 2].map((i) => (b[4 + i * 2] << 8) | b[5 + i * 2]);
          } else if (t === 100 && b.length >= 2) set.image = int16(b);
          else if (t === NAME) set.name = pstring(b);
        }
        out.sprites.set(m.id[a], set);
        if (events.size) out.events.set(m.id[a], events);
      }
    }
    return out;
  }

  // The track's own properties that change the drawing and the events:
  // background colour, sample format and idle events' frequency, from the
  // container the tool reads them from (the first 'code' of its media's
  // information; a sample description's extension is another container).
  function trackProperties(track) {
    const out = { background: [0, 0, 0], allOverrides: false, idle: null };
    const ci = data.containers.findIndex((c) => c.track === track && !c.sample && c.place === 'moov/trak/mdia/minf/code');
    if (ci < 0) return out;
    const m = makeModel(ci);
    if (m.n === 0) return out;
    for (const a of childrenOf(m, 0)) {
      if (m.kids[a] !== 0) continue;
      const b = leafBytes(m, a);
      if (m.type[a] === 0x65 && b.length >= 6) out.background = [0, 1, 2].map((i) => b[i * 2]);
      else if (m.type[a] === 0x67 && b.length >= 4) out.allOverrides = int32(b) === 4;
      else if (m.type[a] === 0x6b && b.length >= 4) out.idle = int32(b);
    }
    return out;
  }

  function makeWired(t) {
    const frames = t.frames || [];
    const byContainer = data.containers.map((c, ci) => ({ c, ci }))
      .filter((x) => x.c.track === t.track && x.c.sample >= 1 && x.c.sample <= frames.length)
      .sort((x, y) => x.c.sample - y.c.sample);
    if (byContainer.length !== frames.length || frames.length === 0 || !frames[0].width) return null;
    const samples = byContainer.map((x) => readSample(x.ci));
    if (!samples.some((s) => s.events.size || s.frameEvents.size)) return null;
    const props = trackProperties(t.track);
    const info = (data.tracks || []).find((x) => x.track === t.track) || {};
    const scale = t.timescale || 600;
    const W = frames[0].width, H = frames[0].height;
    const k = Math.max(1, Math.floor(Math.min(160 / H, 400 / W)));
    const p = el('section', 'player wired');
    p.setAttribute('aria-label', 'wired actions of track ' + t.track);
    p.dataset.track = t.track;
    p.appendChild(el('div', 'phead', 'track ' + t.track + ' with its wired actions: click the sprites'));
    // The canvas holds the frame's own pixels; it is shown k times larger.
    const canvas = p.appendChild(el('canvas'));
    canvas.id = 'player';
    canvas.width = W;
    canvas.height = H;
    canvas.style.width = W * k + 'px';
    canvas.style.height = H * k + 'px';
    canvas.dataset.width = W;
    const label = p.appendChild(el('div', 'when'));
    label.id = 'frame-label';
    label.setAttribute('aria-live', 'polite');
    const log = p.appendChild(el('div', 'log'));
    log.id = 'event-log';
    log.setAttribute('role', 'log');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });

    // The images of the key frame each sample draws with, and their pixels
    // once the browser has decoded them.
    const pictures = new Map();
    let waiting = 0;
    function imagesOf(sample) {
      if (pictures.has(sample.ci)) return pictures.get(sample.ci);
      const map = new Map();
      const rec = pics.byContainer.get(sample.ci);
      for (const im of rec ? rec.images : []) {
        if (im.png === undefined) continue;
        const reg = sample.registration.get(im.id) || [0, 0];
        const entry = { width: im.width, height: im.height, rx: reg[0], ry: reg[1], pixels: null };
        const img = new Image();
        waiting++;
        img.onload = () => {
          const c = document.createElement('canvas');
          c.width = img.naturalWidth;
          c.height = img.naturalHeight;
          const g = c.getContext('2d', { willReadFrequently: true });
          g.drawImage(img, 0, 0);
          entry.pixels = g.getImageData(0, 0, c.width, c.height).data;
          entry.width = c.width;
          entry.height = c.height;
          if (--waiting === 0) { p.dataset.pictures = 'ready'; draw(); }
        };
        img.onerror = () => { if (--waiting === 0) { p.dataset.pictures = 'ready'; draw(); } };
        img.src = 'data:image/png;base64,' + im.png;
        map.set(im.id, entry);
      }
      pictures.set(sample.ci, map);
      return map;
    }
    let keyOf = [];
    {
      let key = 0;
      keyOf = samples.map((s, i) => (s.key || i === 0 ? (key = i) : key));
    }
    const world = {
      frame: 0, rate: 0, playing: false, selection: null, sprites: new Map(), images: new Map(),
      times: frames.map((f) => ({ time: f.time, duration: f.duration })),
      trackScale: scale, movieScale: data.timescale || 0, trackID: info.id, trackNumber: t.track,
      goTo(i) {
        world.frame = i;
        // A key frame's sprites are all there are; an override changes
        // them: the one sample since the key frame, or each in turn when
        // the track keeps all overrides.
        const key = samples[keyOf[i]];
        const fresh = new Map();
        const put = (sample) => {
          for (const [id, set] of sample.sprites) {
            const s = fresh.get(id) || { m: [1, 0, 0, 0, 1, 0, 0, 0, 1], visible: false, layer: 0, image: 1, mode: 0, op: [0, 0, 0], name: '' };
            fresh.set(id, Object.assign({}, s, set, { m: (set.m || s.m).slice() }));
          }
        };
        put(key);
        if (props.allOverrides) for (let j = keyOf[i] + 1; j <= i; j++) put(samples[j]);
        else if (keyOf[i] !== i) put(samples[i]);
        world.sprites = fresh;
        world.images = imagesOf(key);
      },
      handlers(id, event) {
        const s = samples[world.frame];
        const table = id === null ? s.frameEvents : (s.events.get(id) || samples[keyOf[world.frame]].events.get(id));
        return table ? table.get(event) || [] : [];
      },
    };

    // The frame as the tool draws it (sprite.cpp): from the back (highest
    // layer, then by ID), each frame pixel's centre taken back through the
    // sprite's matrix into its image.
    const frame = ctx.createImageData(W, H);
    function render() {
      const d = frame.data, bg = props.background;
      for (let i = 0; i < d.length; i += 4) { d[i] = bg[0]; d[i + 1] = bg[1]; d[i + 2] = bg[2]; d[i + 3] = 255; }
      const order = [...world.sprites.entries()].filter(([, s]) => s.visible).sort((x, y) => x[0] - y[0]);
      order.sort((x, y) => y[1].layer - x[1].layer);
      const src = [0, 0, 0, 0], dst = [0, 0, 0];
      for (const [, s] of order) {
        const im = world.images.get(s.image);
        if (!im || !im.pixels) continue;
        const m = s.m, det = m[0] * m[4] - m[1] * m[3];
        if (!(Math.abs(det) > 1e-12)) continue;
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (let c = 0; c < 4; c++) {
          const x = (c & 1 ? im.width : 0) - im.rx, y = (c & 2 ? im.height : 0) - im.ry;
          const X = m[0] * x + m[3] * y + m[6], Y = m[1] * x + m[4] * y + m[7];
          x0 = Math.min(x0, X); y0 = Math.min(y0, Y); x1 = Math.max(x1, X); y1 = Math.max(y1, Y);
        }
        if (![x0, y0, x1, y1].every(isFinite)) continue;
        const fx0 = Math.max(0, Math.floor(Math.max(x0, -1))), fy0 = Math.max(0, Math.floor(Math.max(y0, -1)));
        const fx1 = Math.min(W, Math.ceil(Math.min(x1, 1e9))), fy1 = Math.min(H, Math.ceil(Math.min(y1, 1e9)));
        // Copy, the common mode, is written straight; the others through
        // their pixel function.
        const copy = s.mode === 0 || s.mode === 0x40 || !TessikWired.knows(s.mode);
        const put = TessikWired.mode(s.mode), op = s.op || [0, 0, 0], px = im.pixels, iw = im.width, ih = im.height;
        for (let Y = fy0; Y < fy1; Y++) {
          for (let X = fx0; X < fx1; X++) {
            const dx = X + 0.5 - m[6], dy = Y + 0.5 - m[7];
            const u = (m[4] * dx - m[3] * dy) / det + im.rx, v = (-m[1] * dx + m[0] * dy) / det + im.ry;
            if (!(u >= 0 && v >= 0 && u < iw && v < ih)) continue;
            const at = (Math.floor(v) * iw + Math.floor(u)) * 4, to = (Y * W + X) * 4;
            if (copy) {
              d[to] = px[at]; d[to + 1] = px[at + 1]; d[to + 2] = px[at + 2];
              continue;
            }
            src[0] = px[at]; src[1] = px[at + 1]; src[2] = px[at + 2]; src[3] = px[at + 3];
            dst[0] = d[to]; dst[1] = d[to + 1]; dst[2] = d[to + 2];
            put(dst, src, op);
            d[to] = dst[0]; d[to + 1] = dst[1]; d[to + 2] = dst[2];
          }
        }
      }
      ctx.putImageData(frame, 0, 0);
    }
    function draw() {
      render();
      const f = frames[world.frame];
      label.textContent = 'frame ' + (world.frame + 1) + ' of ' + frames.length + ', at ' + f.time + ' (' +
        f.timeSeconds + ' s)' + (world.playing ? ', playing at rate ' + world.rate : '');
      p.dataset.frame = world.frame + 1;
      p.dataset.drawn = (Number(p.dataset.drawn) || 0) + 1;
      performance.mark('tessik-wired-drawn');
    }
    // One line of the log; the same line again (idle events) counts up on
    // the last one instead.
    let last = null, repeats = 1;
    function say(line) {
      if (last && last.dataset.line === line) {
        last.textContent = line + ' (\u00d7' + ++repeats + ')';
        return;
      }
      last = log.appendChild(el('div', 'entry', line));
      last.dataset.line = line;
      repeats = 1;
      last.scrollIntoView({ block: 'nearest' });
    }
    let timer = 0;
    function after() {
      draw();
      clearTimeout(timer);
      timer = 0;
      if (!world.playing || world.rate <= 0) return;
      if (world.frame + 1 >= frames.length) { world.playing = false; draw(); return; }
      timer = setTimeout(() => {
        timer = 0;
        const next = world.frame + 1;
        world.goTo(next);
        if (world.handlers(null, EVENT_FRAME_LOADED).length)
          say(TessikWired.event(world, null, EVENT_FRAME_LOADED, 'frame ' + (next + 1) + ' loaded'));
        after();
      }, Math.max(10, frames[world.frame].duration * 1000 / scale / world.rate));
    }
    function at(e) {
      const r = canvas.getBoundingClientRect();
      return [(e.clientX - r.left) * W / r.width, (e.clientY - r.top) * H / r.height];
    }
    // Pointer events on the sprite under the pointer; one that has no
    // handler for them is logged for clicks only.
    function fire(id, event, words) {
      say(TessikWired.event(world, id, event, words));
      after();
    }
    let down = null, over = null;
    canvas.addEventListener('pointerdown', (e) => {
      const [x, y] = at(e);
      down = TessikWired.hit(world, x, y);
      if (down === null) { say('click at ' + Math.round(x) + ', ' + Math.round(y) + ': on no sprite'); return; }
      fire(down, 0x636c696b /* clik */, 'click on sprite ' + down);
    });
    canvas.addEventListener('pointerup', (e) => {
      const [x, y] = at(e);
      const id = TessikWired.hit(world, x, y);
      if (down !== null && world.handlers(down, 0x63656e64 /* cend */).length) fire(down, 0x63656e64, 'mouse up on sprite ' + down);
      if (down !== null && id === down && world.handlers(down, 0x74726967 /* trig */).length)
        fire(down, 0x74726967, 'click released on sprite ' + down);
      down = null;
    });
    canvas.addEventListener('pointermove', (e) => {
      const [x, y] = at(e);
      const id = TessikWired.hit(world, x, y);
      if (id === over) return;
      if (over !== null && world.handlers(over, 0x65786974 /* exit */).length) fire(over, 0x65786974, 'pointer left sprite ' + over);
      over = id;
      if (id !== null && world.handlers(id, 0x656e7472 /* entr */).length) fire(id, 0x656e7472, 'pointer entered sprite ' + id);
    });

    // Idle events: the handlers of the frame and of its sprites, at the
    // track's idle frequency (in ticks, 60 a second) but not more often
    // than ten times a second, and not at all when the track asks for none
    // (-1). A button stops and starts them.
    const hasIdle = samples.some((s) => (s.frameEvents.get(EVENT_IDLE) || []).length ||
      [...s.events.values()].some((e) => (e.get(EVENT_IDLE) || []).length));
    if (hasIdle) {
      const idleBox = p.insertBefore(el('div', 'controls'), label);
      if (props.idle === -1) {
        idleBox.appendChild(el('span', 'note', 'idle handlers are not run: the track asks for no idle events'));
      } else {
        const every = Math.max(100, (props.idle > 0 ? props.idle : 1) * 1000 / 60);
        const button = idleBox.appendChild(el('button', 'idle', 'stop idle events'));
        button.id = 'idle-events';
        button.setAttribute('aria-pressed', 'true');
        let idleTimer = 0;
        const idle = () => {
          const ids = [...world.sprites.keys()].filter((id) => world.handlers(id, EVENT_IDLE).length);
          if (world.handlers(null, EVENT_IDLE).length) say(TessikWired.event(world, null, EVENT_IDLE, 'idle'));
          for (const id of ids) say(TessikWired.event(world, id, EVENT_IDLE, 'idle on sprite ' + id));
          if (timer) draw(); else after();
        };
        const start = () => { idleTimer = setInterval(idle, every); };
        button.addEventListener('click', () => {
          const on = idleTimer === 0;
          if (on) start(); else { clearInterval(idleTimer); idleTimer = 0; }
          button.textContent = on ? 'stop idle events' : 'start idle events';
          button.setAttribute('aria-pressed', String(on));
        });
        start();
      }
    }

    world.goTo(0);
    if (waiting === 0) p.dataset.pictures = 'ready';
    if (world.handlers(null, EVENT_FRAME_LOADED).length)
      say(TessikWired.event(world, null, EVENT_FRAME_LOADED, 'frame 1 loaded'));
    after();
    return p;
  }

  // The open container's images, or why there are none in the page.
  function showContainerImages(ci) {
    if (!pics.strip || !pics.data || !pics.data.supported) return;
    const strip = pics.strip;
    strip.textContent = '';
    const rec = pics.byContainer.get(ci);
    strip.hidden = !rec;
    if (!rec) return;
    if (rec.why) strip.appendChild(el('div', 'why', 'the images cannot be listed: ' + rec.why));
    for (const im of rec.images) {
      const label = 'image ' + im.id + (im.name ? ' \u201c' + im.name + '\u201d' : '');
      const fig = pngFigure('pic', im.png, label, label + (im.width ? ', ' + im.width + '\u00d7' + im.height : ''), im.why);
      fig.dataset.id = im.id;
      strip.appendChild(fig);
    }
    if (rec.images.length < rec.found) {
      const left = rec.found - rec.images.length;
      strip.appendChild(el('div', 'note', (rec.images.length ? left + ' more' : left) + ' image' + (left > 1 ? 's' : '') +
        ' of this container ' + (left > 1 ? 'are' : 'is') + ' not in the page, which holds images 1-' +
        pics.data.imagesShown + ' of ' + pics.data.imagesFound + '; use --images for all'));
    }
  }

  function loadPictures() {
    const node = document.getElementById('tessik-pictures');
    if (!pics.box || !node) return;
    const p = JSON.parse(node.textContent);
    pics.data = p;
    if (!p.supported) {
      pics.box.appendChild(el('p', 'nopics', 'Pictures are not available in this page: ' + p.why +
        '. The tracks, containers, trees and bytes are all here.'));
    } else {
      if (p.tracks.length === 0) pics.box.appendChild(el('p', 'note', 'no sprite track to draw'));
      for (const t of p.tracks) pics.box.appendChild(makePlayer(t));
      if (p.imagesShown < p.imagesFound) {
        pics.box.appendChild(el('p', 'note', 'images 1-' + p.imagesShown + ' of ' + p.imagesFound +
          ' shown; use --images for all'));
      }
      for (const c of p.containers) pics.byContainer.set(c.container, c);
      showContainerImages(state.ci);
    }
    tree.render();
    if (sideList) sideList.render();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', loadPictures);
  else loadPictures();

  // Once the whole page is read: the rest of the bytes, and every pane
  // drawn again from the whole container.
  function finish() {
    const rest = document.getElementById('tessik-rest');
    if (have < total && rest) {
      have += decodeInto(rest.textContent, have);
      state.models = [];
      openContainer(state.ci);
    }
    // The wired player reads the samples' atoms, which are all in by now.
    if (pics.box && pics.data && pics.data.supported) {
      for (const t of pics.data.tracks) {
        const w = makeWired(t);
        if (!w) continue;
        pics.box.insertBefore(w, pics.box.firstChild);
        for (const n of pics.box.querySelectorAll('.player[data-track="' + t.track + '"]:not(.wired) .note')) {
          if (n.dataset.cannot === 'wired actions and events are not run')
            n.textContent = 'these frames are drawn without their wired actions, which the player above runs';
        }
        break;
      }
    }
    document.body.dataset.ready = '1';
    performance.mark('tessik-ready');
  }

  if (data.containers.length > 0) {
    openContainer(0);
    if (sideList) sideList.setCount(data.containers.length);
  } else {
    status.textContent = 'no container found';
    status.dataset.atoms = 0;
  }
  performance.mark('tessik-first');
  treePane.focus();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', finish);
  else finish();
}());
