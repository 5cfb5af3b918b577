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
  // Actions one pointer event may run, the actions its frame changes
  // trigger included: a handler that sends the movie back to a frame whose
  // own actions send it back again stops here, with a line in the log.
  // Each frame change runs that frame's frame-loaded actions within the
  // same budget, so the chain of frame changes ends there too.
  const BUDGET = 64;
  const FRAME_LOADED = 0x6672616d; // 'fram', the event of a frame that comes on screen

  // The number a parameter's value text starts with ("120 movie time
  // units", "-2.5", "1.5"), or NaN.
  function num(p) { return p ? parseFloat(p.text) : NaN; }
  function flag(p) {
    if (!p) return NaN;
    const t = String(p.text).trim();
    if (/^(true|shown)\b/.test(t)) return 1;
    if (/^(false|hidden)\b/.test(t)) return 0;
    const v = parseFloat(t.replace(/^.*\((-?\d+)\)$/, '$1'));
    return isNaN(v) ? NaN : v !== 0 ? 1 : 0;
  }
  // A matrix parameter from its 36 bytes: a b u c d v x y w, 16.16 but for
  // u, v and w (2.30).
  function matrixOf(p) {
    const b = p && p.bytes;
    if (!b || b.length < 36) return null;
    const m = [];
    for (let i = 0; i < 9; i++) {
      const v = ((b[i * 4] << 24) | (b[i * 4 + 1] << 16) | (b[i * 4 + 2] << 8) | b[i * 4 + 3]) | 0;
      m.push(i === 2 || i === 5 || i === 8 ? v / 1073741824 : v / 65536);
    }
    return m;
  }
  function short(v) { return String(+v.toFixed(4)); }

  // The frame that plays at `time`: the last whose start is at or before it.
  function frameAt(world, time) {
    let k = 0;
    for (let i = 0; i < world.times.length; i++) if (world.times[i].time <= time) k = i;
    return k;
  }

  // The actions the page runs, by the dictionary's name of each. Each takes
  // the world, the action's parameters in order and the run (for frame
  // changes), changes the world and returns its words (after the name), or
  // a string starting "not run" when its parameters cannot be used.
  // A name here that the dictionary does not give is a fault the tests catch.
  const ACTIONS = {
    'movie go to time': (w, p, run) => {
      const t = num(p[0]);
      if (isNaN(t)) return 'not run: no time';
      const k = frameAt(w, t);
      run.goTo(k);
      return short(t) + ' (frame ' + (k + 1) + ')';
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
    'movie set rate': (w, p) => {
      const r = num(p[0]);
      if (isNaN(r)) return 'not run: no rate';
      // Rate 0 stops the movie, a positive one plays it; the page does not
      // play backward.
      w.rate = r;
      w.playing = r > 0;
      return short(r) + (r > 0 ? ' (playing)' : r === 0 ? ' (stopped)' : ' (stopped: the page does not play backward)');
    },
    'movie set selection': (w, p) => {
      const a = num(p[0]), b = num(p[1]);
      if (isNaN(a) || isNaN(b)) return 'not run: no start or end';
      w.selection = { start: a, end: b };
      return short(a) + ' to ' + short(b);
    },
    'sprite set image index': (w, p, run, s) => {
      const v = num(p[0]);
      if (isNaN(v)) return 'not run: no image index';
      s.image = v;
      return short(v);
    },
    'sprite translate': (w, p, run, s) => {
      const x = num(p[0]), y = num(p[1]), abs = p[2] ? flag(p[2]) : 0;
      if (isNaN(x) || isNaN(y)) return 'not run: no x or y';
      if (abs === 1) { s.m[6] = x; s.m[7] = y; } else { s.m[6] += x; s.m[7] += y; }
      return (abs === 1 ? 'to ' : 'by ') + short(x) + ', ' + short(y);
    },
    'sprite set matrix': (w, p, run, s) => {
      const m = matrixOf(p[0]);
      if (!m) return 'not run: no matrix';
      s.m = m;
      return p[0].text;
    },
    'sprite set visible': (w, p, run, s) => {
      const v = flag(p[0]);
      if (isNaN(v)) return 'not run: no visibility';
      s.visible = v === 1;
      return v === 1 ? 'shown' : 'hidden';
    },
    'sprite set layer': (w, p, run, s) => {
      const v = num(p[0]);
      if (isNaN(v)) return 'not run: no layer';
      s.layer = v;
      return short(v);
    },
  };

  // The inverse of a sprite's matrix as x' = a x + c y + tx, y' = b x + d y + ty,
  // or null when it has no inverse or is not flat (perspective).
  function inverse(m) {
    if (m[2] !== 0 || m[5] !== 0 || m[8] === 0) return null;
    const a = m[0] / m[8], b = m[1] / m[8], c = m[3] / m[8], d = m[4] / m[8], x = m[6] / m[8], y = m[7] / m[8];
    const det = a * d - b * c;
    if (det === 0) return null;
    return { a: d / det, b: -b / det, c: -c / det, d: a / det, x: (c * y - d * x) / det, y: (b * x - a * y) / det };
  }

  // The sprite at frame point (x, y): each visible sprite's image bounds
  // through its matrix, the topmost (lowest layer, then the last drawn)
  // first. Its ID, or null over none.
  function hit(world, x, y) {
    const order = [...world.sprites.entries()].filter(([, s]) => s.visible);
    order.sort((p, q) => p[1].layer - q[1].layer || q[0] - p[0]);
    for (const [id, s] of order) {
      const im = world.images.get(s.image);
      const inv = inverse(s.m);
      if (!im || !inv) continue;
      const u = inv.a * x + inv.c * y + inv.x, v = inv.b * x + inv.d * y + inv.y;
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
      runList(world.handlers(null, FRAME_LOADED), null, run, 'frame ' + (k + 1) + ' loaded');
    };
    runList(world.handlers(id, event), id, run, '');
    if (run.stopped)
      run.parts.push('stopped after ' + BUDGET + ' actions: this event\'s actions set off one another without end');
    return words + (run.parts.length ? ': ' + run.parts.join('; ') : ': nothing to run');
  }

  function runList(list, id, run, lead) {
    if (!list || list.length === 0) return;
    if (lead) run.parts.push(lead);
    for (const a of list) {
      if (run.spent >= BUDGET) { run.stopped = true; return; }
      run.spent++;
      const f = a.name ? ACTIONS[a.name] : undefined;
      const s = id !== null ? run.world.sprites.get(id) : null;
      if (!f || (a.name.startsWith('sprite ') && !s)) {
        run.parts.push('not run: ' + (a.name || 'action ' + a.number));
        continue;
      }
      // The action's words come before those of the events it sets off.
      const slot = run.parts.push('') - 1;
      const said = f(run.world, a.params, run, s);
      run.parts[slot] = said.startsWith('not run') ? said + ' (' + a.name + ')' : a.name + (said ? ' ' + said : '');
    }
  }

  return {
    BUDGET,
    names: Object.keys(ACTIONS),
    hit,
    matrix: (bytes) => matrixOf({ bytes }),
    // `world`: { frame, times: [{time, duration}], sprites: Map id ->
    // {m, visible, layer, image}, images: Map index -> {width, height},
    // rate, playing, selection, goTo(k), handlers(id, event) }; the log
    // line of the event, `words` ("click on sprite 2") first.
    event: dispatch,
  };
}());
