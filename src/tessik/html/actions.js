// actions.js - the wired actions of a movie page's sprite track: which
// sprite a pointer event lands on, and the actions its handlers run on the
// track's state. The page (page.js) reads the handlers out of the samples'
// atoms with the dictionary's names and values and owns the drawing; this
// file only interprets. Every step is told back in words for the page's
// event log. Nothing here turns what a movie holds into markup or script:
// it reads numbers and names and writes text.
/* eslint-env browser */
'use strict';

const TessikWired = (function () {
  // Actions one event may run, the actions its frame changes trigger and
  // the rounds of its loops included: a handler that sends the movie back
  // to a frame whose own actions send it back again stops here, with a line
  // in the log. Each frame change runs that frame's frame-loaded actions
  // within the same budget, so the chain of frame changes ends there too.
  const BUDGET = 64;
  // Conditions within conditions, and expressions within expressions, as
  // deep as this; deeper ones are not run.
  const DEPTH = 8;
  const FRAME_LOADED = 0x6672616d; // 'fram', the event of a frame that comes on screen

  function fourcc(n) {
    return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  }
  function int32(b, at) { return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) | 0; }
  function short(v) { return String(+v.toFixed(4)); }

  // ---- expressions ---------------------------------------------------------
  //
  // A parameter may hold an expression instead of its value: 'expr' holds
  // one operand ('oprn'), or an operator ('oper', its ID the operator's
  // code) over its operands in the order of their IDs. An operand holds a
  // constant (atom type 2, a 32-bit float) or another expression (type 1,
  // or 'expr' itself); any other operand is a value of the running movie
  // (the mouse, a sprite's place, a variable), which the page does not have.
  const OPERATORS = {
    'add ': { said: '+', run: (a, b) => a + b },
    'sub ': { said: '-', run: (a, b) => a - b },
    'mult': { said: '*', run: (a, b) => a * b },
    'div ': { said: '/', run: (a, b) => (b === 0 ? NaN : a / b) },
    'mod ': { said: 'mod', run: (a, b) => (b === 0 ? NaN : a % b) },
    'idiv': { said: 'div', run: (a, b) => (b === 0 ? NaN : Math.trunc(a / b)) },
    'or  ': { said: 'or', run: (a, b) => (a !== 0 || b !== 0 ? 1 : 0) },
    'and ': { said: 'and', run: (a, b) => (a !== 0 && b !== 0 ? 1 : 0) },
    '<   ': { said: '<', run: (a, b) => (a < b ? 1 : 0) },
    '<=  ': { said: '<=', run: (a, b) => (a <= b ? 1 : 0) },
    '=   ': { said: '=', run: (a, b) => (a === b ? 1 : 0) },
    '!=  ': { said: '!=', run: (a, b) => (a !== b ? 1 : 0) },
    '>   ': { said: '>', run: (a, b) => (a > b ? 1 : 0) },
    '>=  ': { said: '>=', run: (a, b) => (a >= b ? 1 : 0) },
    'not ': { said: 'not', one: true, run: (a) => (a === 0 ? 1 : 0) },
    'abs ': { said: 'abs', one: true, run: (a) => Math.abs(a) },
    'neg ': { said: '-', one: true, run: (a) => -a },
  };
  const OPERAND_CONSTANT = 2, OPERAND_EXPRESSION = 1;
  // What the operand types the page cannot know stand for, by their ranges.
  const OPERAND_KINDS = [[3, 30, 'a system value'], [1024, 1037, 'a movie value'], [2048, 2059, 'a track value'],
    [3072, 3095, 'a sprite value'], [4096, 4102, 'a QTVR value'], [5120, 5125, 'the mouse, a key, a random number or the focus'],
    [6144, 6152, 'a text value'], [7168, 7171, 'a list value'], [8192, 8201, 'a math function'],
    [9216, 9216, 'a Flash variable'], [10240, 10243, 'a string value']];

  function kids(node, type) { return node.kids.filter((k) => k.type === type).sort((x, y) => x.id - y.id); }

  // { v, said } for an 'expr' node, or { why } when it cannot be worked out.
  function evaluate(node, depth) {
    if (depth > DEPTH) return { why: 'expressions nested deeper than ' + DEPTH };
    const oper = kids(node, 'oper')[0];
    if (!oper) {
      const only = kids(node, 'oprn')[0];
      return only ? operand(only, depth) : { why: 'an expression without an operand' };
    }
    const code = fourcc(oper.id);
    const op = OPERATORS[code];
    if (!op) return { why: 'the operator \u2018' + code + '\u2019 is not known' };
    const args = [];
    for (const o of kids(oper, 'oprn')) {
      const r = operand(o, depth);
      if (r.why) return r;
      args.push(r);
    }
    if (op.one ? args.length !== 1 : args.length < 2)
      return { why: 'the operator \u2018' + code + '\u2019 has ' + args.length + ' operand' + (args.length === 1 ? '' : 's') };
    let v = op.one ? op.run(args[0].v) : args[0].v;
    for (let i = 1; i < args.length; i++) v = op.run(v, args[i].v);
    if (isNaN(v)) return { why: 'the expression divides by zero' };
    if (!isFinite(v)) return { why: 'the expression is too large a number' };
    const said = op.one ? op.said + ' ' + args[0].said : args.map((a) => a.said).join(' ' + op.said + ' ');
    return { v, said: '(' + said + ')' };
  }

  function operand(node, depth) {
    for (const k of node.kids) {
      if (k.type === 'expr') return evaluate(k, depth + 1);
      const number = k.typeNumber;
      if (number === OPERAND_EXPRESSION) {
        const e = kids(k, 'expr')[0];
        if (e) return evaluate(e, depth + 1);
        return { why: 'an expression operand without an expression' };
      }
      if (number === OPERAND_CONSTANT) {
        const b = k.bytes;
        if (!b || b.length < 4) return { why: 'a constant shorter than 4 bytes' };
        const v = new DataView(b.buffer, b.byteOffset, 4).getFloat32(0);
        if (!isFinite(v)) return { why: 'a constant that is no number' };
        return { v, said: short(v) };
      }
      if (number !== undefined && number < 65536) {
        const kind = OPERAND_KINDS.find(([lo, hi]) => number >= lo && number <= hi);
        return { why: 'operand type ' + number + (kind ? ' (' + kind[2] + ')' : '') + ' is not a constant' };
      }
    }
    return { why: 'an operand without a value' };
  }

  // A parameter as a number: { v, said } from its value or its expression,
  // or { why }. `said` is empty for a plain value.
  function number(p, depth) {
    if (!p) return { why: 'missing' };
    if (p.node) {
      const e = kids(p.node, 'expr')[0];
      if (!e) return { why: 'neither a value nor an expression' };
      const r = evaluate(e, depth + 1);
      return r.why ? r : { v: r.v, said: ' ' + r.said };
    }
    const v = parseFloat(p.text);
    return isNaN(v) ? { why: 'not a number' } : { v, said: '' };
  }
  function flag(p, depth) {
    if (p && !p.node) {
      const t = String(p.text).trim();
      if (/^(true|shown)\b/.test(t)) return { v: 1, said: '' };
      if (/^(false|hidden)\b/.test(t)) return { v: 0, said: '' };
      const v = parseFloat(t.replace(/^.*\((-?\d+)\)$/, '$1'));
      return isNaN(v) ? { why: 'not a number' } : { v: v !== 0 ? 1 : 0, said: '' };
    }
    const r = number(p, depth);
    return r.why ? r : { v: r.v !== 0 ? 1 : 0, said: r.said };
  }

  // A matrix parameter from its 36 bytes: a b u c d v x y w, 16.16 but for
  // u, v and w (2.30).
  function matrixOf(p) {
    const b = p && p.bytes;
    if (!b || b.length < 36) return null;
    const m = [];
    for (let i = 0; i < 9; i++) {
      const v = int32(b, i * 4);
      m.push(i === 2 || i === 5 || i === 8 ? v / 1073741824 : v / 65536);
    }
    return m;
  }

  // The frame that plays at track time `time`: the last whose start is at
  // or before it.
  function frameAt(world, time) {
    let k = 0;
    for (let i = 0; i < world.times.length; i++) if (world.times[i].time <= time) k = i;
    return k;
  }
  // A movie time in the track's units: the movie's time scale can differ
  // from the track's.
  function trackTime(world, t) {
    return world.movieScale > 0 && world.trackScale > 0 ? t * world.trackScale / world.movieScale : t;
  }

  // ---- the actions -------------------------------------------------------
  //
  // The actions the page runs, by the dictionary's name of each. Each takes
  // the world, the action's parameters in order, the run (for frame
  // changes, conditions and the budget), the sprite it acts on and the
  // depth of conditions it runs in; changes the world and returns its words
  // (after the name), or a string starting "not run" when its parameters
  // cannot be used.
  // A name here that the dictionary does not give is a fault the tests catch.
  const ACTIONS = {
    'movie go to time': (w, p, run, s, depth) => {
      const t = number(p[0], depth);
      if (t.why) return 'not run: time: ' + t.why;
      const k = frameAt(w, trackTime(w, t.v));
      run.goTo(k);
      return short(t.v) + t.said + ' (frame ' + (k + 1) + ')';
    },
    'movie go to beginning': (w, p, run) => { run.goTo(0); return '(frame 1)'; },
    'movie go to end': (w, p, run) => {
      run.goTo(w.times.length - 1);
      return '(frame ' + w.times.length + ')';
    },
    'movie step forward': (w, p, run) => {
      const k = Math.min(w.frame + 1, w.times.length - 1);
      run.goTo(k);
      return '(frame ' + (k + 1) + ')';
    },
    'movie step backward': (w, p, run) => {
      const k = Math.max(w.frame - 1, 0);
      run.goTo(k);
      return '(frame ' + (k + 1) + ')';
    },
    'movie set rate': (w, p, run, s, depth) => {
      const r = number(p[0], depth);
      if (r.why) return 'not run: rate: ' + r.why;
      // Rate 0 stops the movie, a positive one plays it; the page does not
      // play backward.
      w.rate = r.v;
      w.playing = r.v > 0;
      return short(r.v) + r.said + (r.v > 0 ? ' (playing)' : r.v === 0 ? ' (stopped)' : ' (stopped: the page does not play backward)');
    },
    'movie set selection': (w, p, run, s, depth) => {
      const a = number(p[0], depth), b = number(p[1], depth);
      if (a.why || b.why) return 'not run: ' + (a.why ? 'start: ' + a.why : 'end: ' + b.why);
      w.selection = { start: a.v, end: b.v };
      return short(a.v) + a.said + ' to ' + short(b.v) + b.said;
    },
    'sprite set image index': (w, p, run, s, depth) => {
      const v = number(p[0], depth);
      if (v.why) return 'not run: image index: ' + v.why;
      s.image = v.v;
      return short(v.v) + v.said;
    },
    'sprite translate': (w, p, run, s, depth) => {
      const x = number(p[0], depth), y = number(p[1], depth);
      const abs = p[2] ? flag(p[2], depth) : { v: 0, said: '' };
      if (x.why || y.why || abs.why) return 'not run: ' + (x.why ? 'x: ' + x.why : y.why ? 'y: ' + y.why : 'absolute: ' + abs.why);
      if (abs.v === 1) { s.m[6] = x.v; s.m[7] = y.v; } else { s.m[6] += x.v; s.m[7] += y.v; }
      return (abs.v === 1 ? 'to ' : 'by ') + short(x.v) + x.said + ', ' + short(y.v) + y.said;
    },
    'sprite set matrix': (w, p, run, s) => {
      const m = matrixOf(p[0]);
      if (!m) return 'not run: matrix: not 36 bytes';
      s.m = m;
      return p[0].text;
    },
    'sprite set visible': (w, p, run, s, depth) => {
      const v = flag(p[0], depth);
      if (v.why) return 'not run: visible: ' + v.why;
      s.visible = v.v === 1;
      return (v.v === 1 ? 'shown' : 'hidden') + v.said;
    },
    'sprite set layer': (w, p, run, s, depth) => {
      const v = number(p[0], depth);
      if (v.why) return 'not run: layer: ' + v.why;
      s.layer = v.v;
      return short(v.v) + v.said;
    },
    'sprite set graphics mode': (w, p, run, s) => {
      const b = p[0] && p[0].bytes;
      if (!b || b.length < 4) return 'not run: graphics mode: shorter than 4 bytes';
      s.mode = int32(b, 0);
      s.op = b.length >= 10 ? [0, 1, 2].map((i) => (b[4 + i * 2] << 8) | b[5 + i * 2]) : [0, 0, 0];
      return p[0].text + (MODES[s.mode] ? '' : ' (drawn as copy: the page does not know this mode)');
    },
    // A case runs the actions of its first condition that holds: its
    // parameter holds conditions ('test', in the order of their IDs), each
    // an expression ('expr') and the actions ('list') it runs.
    'case': (w, p, run, s, depth, id) => {
      const tests = p[0] && p[0].node ? kids(p[0].node, 'test') : [];
      if (tests.length === 0) return 'not run: no conditions';
      if (depth >= DEPTH) return 'not run: conditions nested deeper than ' + DEPTH;
      const said = [];
      for (let i = 0; i < tests.length; i++) {
        const e = kids(tests[i], 'expr')[0];
        const r = e ? evaluate(e, depth + 1) : { why: 'no expression' };
        if (r.why) return 'not run: condition ' + (i + 1) + ': ' + r.why;
        if (r.v !== 0) {
          said.push('condition ' + (i + 1) + ' ' + r.said + ' holds');
          run.later(tests[i], id, depth + 1);
          return said.join(', ');
        }
        said.push('condition ' + (i + 1) + ' ' + r.said + ' does not hold');
      }
      return said.join(', ') + ': nothing to run';
    },
    // A while runs the actions of its condition for as long as it holds;
    // its rounds count against the event's budget.
    'while': (w, p, run, s, depth, id) => {
      const test = p[0] && p[0].node ? kids(p[0].node, 'test')[0] : null;
      if (!test) return 'not run: no condition';
      if (depth >= DEPTH) return 'not run: conditions nested deeper than ' + DEPTH;
      const e = kids(test, 'expr')[0];
      const r = e ? evaluate(e, depth + 1) : { why: 'no expression' };
      if (r.why) return 'not run: condition: ' + r.why;
      if (r.v === 0) return r.said + ' does not hold';
      run.loop(test, e, id, depth + 1);
      return r.said + ' holds';
    },
  };
  const SPRITE_ACTION = /^sprite (?!track)/;

  // ---- whom an action acts on ---------------------------------------------
  //
  // An action's target ('targ') names the movie, the track and the sprite
  // it acts on; without one, the movie and track of the handler and, for a
  // sprite's handler, that sprite. { sprite, words } or { why }.
  function targetOf(world, a, id) {
    let sprite = id, words = '';
    for (const t of a.target || []) {
      switch (t.kind) {
        case 'moov': case 'moro': break;
        case 'trid': if (t.value !== world.trackID) return { why: 'it acts on track ID ' + t.value }; break;
        case 'trin': if (t.value !== world.trackNumber) return { why: 'it acts on track ' + t.value }; break;
        case 'trty': if (t.value !== 'sprt') return { why: 'it acts on a track of type \u2018' + t.value + '\u2019' }; break;
        case 'spid':
          if (!world.sprites.has(t.value)) return { why: 'there is no sprite ' + t.value + ' in this frame' };
          sprite = t.value;
          words = ' on sprite ' + t.value;
          break;
        case 'spin': {
          const ids = [...world.sprites.keys()].sort((x, y) => x - y);
          if (!(t.value >= 1 && t.value <= ids.length)) return { why: 'there is no sprite at index ' + t.value + ' in this frame' };
          sprite = ids[t.value - 1];
          words = ' on sprite ' + sprite;
          break;
        }
        case 'spna': {
          const found = [...world.sprites.entries()].find(([, s]) => s.name === t.value);
          if (!found) return { why: 'there is no sprite named \u201c' + t.value + '\u201d in this frame' };
          sprite = found[0];
          words = ' on sprite ' + sprite;
          break;
        }
        default:
          return { why: 'it acts on ' + (t.words || 'a target \u2018' + t.kind + '\u2019') + ', which the page does not have' };
      }
    }
    return { sprite, words };
  }

  // ---- pointer events ----------------------------------------------------

  // The sprite at frame point (x, y): each visible sprite's image bounds
  // through its matrix (from its registration point), the topmost (lowest
  // layer, then the last drawn) first. Its ID, or null over none. The
  // perspective terms are left out, as the drawing leaves them out.
  function hit(world, x, y) {
    const order = [...world.sprites.entries()].filter(([, s]) => s.visible);
    order.sort((p, q) => p[1].layer - q[1].layer || q[0] - p[0]);
    for (const [id, s] of order) {
      const im = world.images.get(s.image);
      const m = s.m;
      const det = m[0] * m[4] - m[1] * m[3];
      if (!im || !(Math.abs(det) > 1e-12)) continue;
      const dx = x - m[6], dy = y - m[7];
      const u = (m[4] * dx - m[3] * dy) / det + (im.rx || 0), v = (-m[1] * dx + m[0] * dy) / det + (im.ry || 0);
      if (u >= 0 && v >= 0 && u < im.width && v < im.height) return id;
    }
    return null;
  }

  // Runs one event's handler: `world.handlers(id, event)` gives the
  // actions of sprite `id` (null: the frame's own) for an event type, and
  // `world.goTo(k)` shows frame k from its samples. Returns the log line.
  function dispatch(world, id, event, words) {
    const run = { world, spent: 0, stopped: false, parts: [] };
    run.goTo = (k) => {
      world.goTo(k);
      runList(world.handlers(null, FRAME_LOADED), null, run, 'frame ' + (k + 1) + ' loaded', 0);
    };
    // A condition's actions run after its own words.
    run.later = (test, who, depth) => { run.next = { test, who, depth }; };
    run.loop = (test, expr, who, depth) => { run.next = { test, expr, who, depth }; };
    runList(world.handlers(id, event), id, run, '', 0);
    if (run.stopped)
      run.parts.push('stopped after ' + BUDGET + ' actions: this event\'s actions set off one another without end');
    return words + (run.parts.length ? ': ' + run.parts.join('; ') : ': nothing to run');
  }

  function runList(list, id, run, lead, depth) {
    if (!list || list.length === 0) return;
    if (lead) run.parts.push(lead);
    for (const a of list) {
      if (run.stopped) return;
      if (run.spent >= BUDGET) { run.stopped = true; return; }
      run.spent++;
      const f = a.name ? ACTIONS[a.name] : undefined;
      if (!f) {
        run.parts.push('not run: ' + (a.name || 'action ' + a.number));
        continue;
      }
      const target = targetOf(run.world, a, id);
      if (target.why) {
        run.parts.push('not run: ' + a.name + ' (' + target.why + ')');
        continue;
      }
      const s = target.sprite !== null ? run.world.sprites.get(target.sprite) : undefined;
      if (SPRITE_ACTION.test(a.name) && !s) {
        run.parts.push('not run: ' + a.name + ' (no sprite to act on: a frame\'s handler needs a target)');
        continue;
      }
      // The action's words come before those of the events it sets off.
      const slot = run.parts.push('') - 1;
      run.next = null;
      const said = f(run.world, a.params, run, s, depth, target.sprite);
      run.parts[slot] = said.startsWith('not run: ') ? 'not run: ' + a.name + ' (' + said.slice(9) + ')' :
        a.name + (said ? ' ' + said : '') + target.words;
      const next = run.next;
      run.next = null;
      const list = next ? (kids(next.test, 'list')[0] || {}).actions : null;
      if (next && !next.expr) runList(list, next.who, run, '', next.depth);
      else if (next) {
        // The rounds of a while: its actions, then its condition again.
        for (;;) {
          runList(list, next.who, run, '', next.depth);
          if (run.stopped) return;
          if (run.spent >= BUDGET) { run.stopped = true; return; }
          run.spent++;
          const r = evaluate(next.expr, next.depth);
          if (r.why || r.v === 0) {
            run.parts.push('while ' + (r.why ? 'stopped (condition: ' + r.why + ')' : r.said + ' no longer holds'));
            break;
          }
        }
      }
    }
  }

  // The graphics modes the page draws, as the tool draws them: each pixel
  // of the sprite's image `s` (RGBA, 0-255) over the frame's `d` (RGB).
  function clamp8(v) { return v <= 0 ? 0 : v >= 255 ? 255 : Math.round(v); }
  const MODES = {
    0x0: (d, s) => { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; },
    0x40: (d, s) => { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; },
    0x20: (d, s, op) => { for (let i = 0; i < 3; i++) { const k = op[i] / 65535; d[i] = clamp8(s[i] * k + d[i] * (1 - k)); } },
    0x24: (d, s, op) => {
      if (s[0] === op[0] >> 8 && s[1] === op[1] >> 8 && s[2] === op[2] >> 8) return;
      d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
    },
    0x100: (d, s) => { const a = s[3] / 255; for (let i = 0; i < 3; i++) d[i] = clamp8(s[i] * a + d[i] * (1 - a)); },
    0x101: (d, s) => { const a = s[3] / 255; for (let i = 0; i < 3; i++) d[i] = clamp8(s[i] + (1 - a) * (d[i] - 255)); },
    0x102: (d, s) => { const a = s[3] / 255; for (let i = 0; i < 3; i++) d[i] = clamp8(s[i] + (1 - a) * d[i]); },
    0x104: (d, s, op) => {
      const a = s[3] / 255;
      for (let i = 0; i < 3; i++) { const k = a * (op[i] / 65535); d[i] = clamp8(s[i] * k + d[i] * (1 - k)); }
    },
    0x105: (d, s, op) => { const a = s[3] / 255; for (let i = 0; i < 3; i++) d[i] = clamp8(s[i] + (1 - a) * (d[i] - (op[i] >> 8))); },
  };
  MODES[0x103] = MODES[0x100]; // composition draws as straight alpha

  return {
    BUDGET,
    DEPTH,
    names: Object.keys(ACTIONS),
    hit,
    matrix: (bytes) => matrixOf({ bytes }),
    // The pixel function of a graphics mode; copy for one it does not know.
    mode: (m) => MODES[m] || MODES[0],
    knows: (m) => MODES[m] !== undefined,
    // `world`: { frame, times: [{time, duration}], trackScale, movieScale,
    // trackID, trackNumber, sprites: Map id -> {m, visible, layer, image,
    // mode, op, name}, images: Map index -> {width, height, rx, ry}, rate,
    // playing, selection, goTo(k), handlers(id, event) }; the
    // log line of the event, `words` ("click on sprite 2") first.
    event: dispatch,
  };
}());
