// The movie page's interpreter of wired actions (src/tessik/html/actions.js),
// run by Node on worlds made here: expressions of constants, conditions,
// loops and their bounds, targets, and hit-testing. The page's own
// reading of the atoms and its drawing are tested in the browser
// (browser_test.py).
'use strict';
const fs = require('fs');
const vm = require('vm');
const path = require('path');

const source = fs.readFileSync(path.join(__dirname, '..', 'src', 'tessik', 'html', 'actions.js'), 'utf8');
const W = vm.runInNewContext(source + '\nTessikWired;', {});

let failed = 0;
function check(ok, what) {
  if (!ok) {
    failed++;
    console.log('FAIL: ' + what);
  }
}

// ---- the atoms of actions, as the page hands them over --------------------

function code(s) { return ((s.charCodeAt(0) << 24) | (s.charCodeAt(1) << 16) | (s.charCodeAt(2) << 8) | s.charCodeAt(3)) >>> 0; }
function node(type, id, kids, bytes) {
  const number = typeof type === 'number' ? type : code(type);
  const name = typeof type === 'number' ? '\0\0' + String.fromCharCode(type >> 8, type & 255) : type;
  return { type: name, typeNumber: number, id, bytes: bytes || null, kids: kids || [] };
}
function f32(v) {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setFloat32(0, v);
  return b;
}
// An operand: a number is a constant, a node an expression.
function operand(v, id) {
  if (typeof v === 'number') return node('oprn', id, [node(2, 1, [], f32(v))]);
  if (v.other !== undefined) return node('oprn', id, [node(v.other, 1, [], f32(0))]);
  return node('oprn', id, [node(1, 1, [v])]);
}
function expr(op, ...args) {
  if (op === null) return node('expr', 1, [operand(args[0], 1)]);
  return node('expr', 1, [node('oper', code(op), args.map((a, i) => operand(a, i + 1)))]);
}
function exprParam(e, id) { return { id: id || 1, text: '', bytes: null, node: node('parm', id || 1, [e]) }; }
function value(text, id) { return { id: id || 1, text: String(text), bytes: new Uint8Array(0) }; }
function act(name, params, target) { return { name, number: 0, params: params || [], target: target || null }; }
function condition(id, e, actions) {
  const list = node('list', 1, []);
  list.actions = actions;
  const kids = [list];
  if (e) kids.unshift(e);
  return node('test', id, kids);
}
function caseOf(...tests) { return act('case', [{ id: 1, text: '', bytes: null, node: node('parm', 1, tests) }]); }
function whileOf(e, actions) { return act('while', [{ id: 1, text: '', bytes: null, node: node('parm', 1, [condition(1, e, actions)]) }]); }

// A world of three sprites (IDs 1-3, sprite 3 named "ball") over 5 frames,
// whose sprite 2 runs `actions` on a click.
function world(actions, frameLoaded) {
  const w = {
    frame: 0, rate: 0, playing: false, selection: null,
    times: [0, 40, 80, 120, 160].map((time) => ({ time, duration: 40 })),
    trackScale: 600, movieScale: 600, trackID: 1, trackNumber: 1,
    sprites: new Map(), images: new Map([[1, { width: 10, height: 10, rx: 0, ry: 0 }]]),
    goTo(k) { w.frame = k; },
    handlers(id, event) {
      if (id === 2 && event === code('clik')) return actions;
      if (id === null && event === code('fram')) return frameLoaded || [];
      return [];
    },
  };
  for (const id of [1, 2, 3])
    w.sprites.set(id, { m: [1, 0, 0, 0, 1, 0, 20 * id, 0, 1], visible: true, layer: 0, image: 1, mode: 0, op: [0, 0, 0], name: id === 3 ? 'ball' : '' });
  return w;
}
function click(actions, frameLoaded) {
  const w = world(actions, frameLoaded);
  return { w, line: W.event(w, 2, code('clik'), 'click on sprite 2') };
}

// ---- expressions of constants --------------------------------------------

const expressions = [
  [expr('add ', 2, 3), 5, '(2 + 3)'],
  [expr('sub ', 2, 3), -1, '(2 - 3)'],
  [expr('mult', 2, 3.5), 7, '(2 * 3.5)'],
  [expr('div ', 7, 2), 3.5, '(7 / 2)'],
  [expr('idiv', 7, 2), 3, '(7 div 2)'],
  [expr('mod ', 7, 4), 3, '(7 mod 4)'],
  [expr('<   ', 1, 2), 1, '(1 < 2)'],
  [expr('>=  ', 1, 2), 0, '(1 >= 2)'],
  [expr('=   ', 2, 2), 1, '(2 = 2)'],
  [expr('!=  ', 2, 2), 0, '(2 != 2)'],
  [expr('and ', 1, 0), 0, '(1 and 0)'],
  [expr('or  ', 1, 0), 1, '(1 or 0)'],
  [expr('not ', 0), 1, '(not 0)'],
  [expr('neg ', 3), -3, '(- 3)'],
  [expr('abs ', -2), 2, '(abs -2)'],
  [expr(null, 4), 4, '4'],
  [expr('add ', expr('mult', 2, 3), 1), 7, '((2 * 3) + 1)'],
];
for (const [e, want, said] of expressions) {
  const { w, line } = click([act('sprite set layer', [exprParam(e)])]);
  check(w.sprites.get(2).layer === want, `${said}: layer ${w.sprites.get(2).layer}, want ${want}`);
  check(line === `click on sprite 2: sprite set layer ${want} ${said}`, `${said}: ${line}`);
}

// Expressions the page cannot work out: the action is not run, and says why.
const cannot = [
  [expr('div ', 1, 0), 'the expression divides by zero'],
  [expr('add ', 1, { other: 1030 }), 'operand type 1030 (a movie value) is not a constant'],
  [expr('add ', 1, { other: 5121 }), 'operand type 5121 (the mouse, a key, a random number or the focus) is not a constant'],
  [expr('pow ', 1, 2), 'the operator \u2018pow \u2019 is not known'],
  [expr('not ', 1, 2), 'the operator \u2018not \u2019 has 2 operands'],
  [node('expr', 1, []), 'an expression without an operand'],
  [expr('mult', 3e38, 3e38, 3e38, 3e38, 3e38, 3e38, 3e38, 3e38, 3e38), 'the expression is too large a number'],
];
for (const [e, why] of cannot) {
  const { w, line } = click([act('sprite set image index', [exprParam(e)]), act('sprite set layer', [value(4)])]);
  check(line === `click on sprite 2: not run: sprite set image index (image index: ${why}); sprite set layer 4`, line);
  check(w.sprites.get(2).image === 1, `${why}: image changed to ${w.sprites.get(2).image}`);
}
{
  // Deeper than the bound: not run, however it would come out.
  let e = expr(null, 1);
  for (let i = 0; i < W.DEPTH + 2; i++) e = expr('neg ', e);
  const { line } = click([act('sprite set layer', [exprParam(e)])]);
  check(line === `click on sprite 2: not run: sprite set layer (layer: expressions nested deeper than ${W.DEPTH})`, line);
}

// ---- conditions ----------------------------------------------------------

{
  const { w, line } = click([caseOf(
    condition(1, expr('>   ', 2, 3), [act('sprite set image index', [value(5)])]),
    condition(2, expr('<   ', 2, 3), [act('sprite set image index', [value(6)]), act('movie go to time', [value(80)])]),
    condition(3, expr(null, 1), [act('sprite set image index', [value(7)])])), act('sprite set layer', [value(2)])]);
  check(w.sprites.get(2).image === 6 && w.frame === 2 && w.sprites.get(2).layer === 2, `case: image ${w.sprites.get(2).image}, frame ${w.frame}`);
  check(line === 'click on sprite 2: case condition 1 (2 > 3) does not hold, condition 2 (2 < 3) holds; ' +
    'sprite set image index 6; movie go to time 80 (frame 3); sprite set layer 2', line);
}
{
  const { w, line } = click([caseOf(condition(1, expr(null, 0), [act('sprite set image index', [value(5)])]))]);
  check(w.sprites.get(2).image === 1 && line === 'click on sprite 2: case condition 1 0 does not hold: nothing to run', line);
}
{
  const { line } = click([caseOf(condition(1, null, [act('sprite set image index', [value(5)])]))]);
  check(line === 'click on sprite 2: not run: case (condition 1: no expression)', line);
}
{
  // A while whose condition always holds runs until the budget.
  const { w, line } = click([whileOf(expr(null, 1), [act('sprite translate', [value(1), value(0)])])]);
  const rounds = (line.match(/sprite translate by 1, 0/g) || []).length;
  check(line.startsWith('click on sprite 2: while 1 holds; sprite translate by 1, 0;') &&
    line.endsWith('stopped after 64 actions: this event\'s actions set off one another without end'), line);
  check(rounds > 20 && rounds < W.BUDGET && w.sprites.get(2).m[6] === 40 + rounds, `while: ${rounds} rounds, x ${w.sprites.get(2).m[6]}`);
}
{
  // Even an empty loop ends.
  const { line } = click([whileOf(expr(null, 1), [])]);
  check(line.endsWith('stopped after 64 actions: this event\'s actions set off one another without end'), line);
  const never = click([whileOf(expr('>   ', 1, 2), [act('sprite set layer', [value(9)])])]);
  check(never.line === 'click on sprite 2: while (1 > 2) does not hold' && never.w.sprites.get(2).layer === 0, never.line);
}
{
  // Conditions within conditions, one deeper than the bound.
  let inner = [act('sprite set image index', [value(9)])];
  for (let i = 0; i < W.DEPTH + 1; i++) inner = [caseOf(condition(1, expr(null, 1), inner))];
  const { w, line } = click(inner);
  check(w.sprites.get(2).image === 1, `nested: image ${w.sprites.get(2).image}`);
  check(line.endsWith(`not run: case (conditions nested deeper than ${W.DEPTH})`) &&
    (line.match(/case condition 1 1 holds/g) || []).length === W.DEPTH, line);
}

// ---- targets ---------------------------------------------------------------

const targets = [
  [[{ kind: 'spid', value: 3 }], 3, 'sprite set image index 4 on sprite 3'],
  [[{ kind: 'spin', value: 1 }], 1, 'sprite set image index 4 on sprite 1'],
  [[{ kind: 'spna', value: 'ball' }], 3, 'sprite set image index 4 on sprite 3'],
  [[{ kind: 'moov' }, { kind: 'trid', value: 1 }, { kind: 'spid', value: 1 }], 1, 'sprite set image index 4 on sprite 1'],
  [[{ kind: 'spid', value: 9 }], null, 'not run: sprite set image index (there is no sprite 9 in this frame)'],
  [[{ kind: 'spna', value: 'bat' }], null, 'not run: sprite set image index (there is no sprite named \u201cbat\u201d in this frame)'],
  [[{ kind: 'trid', value: 2 }, { kind: 'spid', value: 1 }], null, 'not run: sprite set image index (it acts on track ID 2)'],
  [[{ kind: 'mona', value: null, words: 'movie name "other"' }], null,
    'not run: sprite set image index (it acts on movie name "other", which the page does not have)'],
];
for (const [target, sprite, want] of targets) {
  const { w, line } = click([act('sprite set image index', [value(4)], target)]);
  check(line === 'click on sprite 2: ' + want, `${JSON.stringify(target)}: ${line}`);
  for (const id of [1, 2, 3])
    check(w.sprites.get(id).image === (id === sprite ? 4 : 1), `${JSON.stringify(target)}: sprite ${id} image ${w.sprites.get(id).image}`);
}
{
  // A frame's own handler acts on sprites only through a target.
  const w = world([], [act('sprite set layer', [value(3)]), act('sprite set layer', [value(5)], [{ kind: 'spid', value: 1 }])]);
  const line = W.event(w, null, code('fram'), 'frame 1 loaded');
  check(line === 'frame 1 loaded: not run: sprite set layer (no sprite to act on: a frame\'s handler needs a target); ' +
    'sprite set layer 5 on sprite 1', line);
}

// ---- movie time and graphics modes ------------------------------------------

{
  // Go to time is in the movie's units: 30 a second against the track's 600.
  const w = world([act('movie go to time', [value(4)])]);
  w.movieScale = 30;
  const line = W.event(w, 2, code('clik'), 'click on sprite 2');
  check(w.frame === 2 && line === 'click on sprite 2: movie go to time 4 (frame 3)', `movie scale: ${line}, frame ${w.frame}`);
}
{
  const mode = new Uint8Array([0, 0, 0, 0x20, 0x80, 0, 0x80, 0, 0x80, 0]);
  const { w, line } = click([act('sprite set graphics mode', [{ id: 1, text: 'blend', bytes: mode }]),
    act('sprite set graphics mode', [{ id: 1, text: '0x00000777', bytes: new Uint8Array([0, 0, 7, 0x77]) }], [{ kind: 'spid', value: 1 }])]);
  check(w.sprites.get(2).mode === 0x20 && w.sprites.get(2).op.join() === '32768,32768,32768', `mode ${w.sprites.get(2).mode}`);
  check(line === 'click on sprite 2: sprite set graphics mode blend; sprite set graphics mode 0x00000777 ' +
    '(drawn as copy: the page does not know this mode) on sprite 1', line);
  // Blend at half weighs the two evenly; transparent leaves its colour out.
  const d = [0, 100, 200];
  W.mode(0x20)(d, [200, 100, 0, 255], [32768, 32768, 32768]);
  check(d.join() === '100,100,100', `blend: ${d}`);
  const t = [1, 2, 3];
  W.mode(0x24)(t, [255, 0, 0, 255], [0xffff, 0, 0]);
  check(t.join() === '1,2,3', `transparent: ${t}`);
}

// ---- hit-testing --------------------------------------------------------------

{
  const w = world([]);
  // Sprites at x 20, 40 and 60, each 10 wide.
  check(W.hit(w, 25, 5) === 1 && W.hit(w, 45, 5) === 2 && W.hit(w, 35, 5) === null, 'hit: plain');
  w.images.get(1).rx = 5; // the registration point moves the image left of its place
  check(W.hit(w, 16, 5) === 1 && W.hit(w, 26, 5) === null, 'hit: registration point');
  w.sprites.get(2).m = [1, 0, 0, 0, 1, 0, 20, 0, 1]; // over sprite 1
  check(W.hit(w, 18, 5) === 2, 'hit: the later sprite of a layer is in front');
  w.sprites.get(1).layer = -1;
  check(W.hit(w, 18, 5) === 1, 'hit: the lower layer is in front');
  w.sprites.get(1).visible = false;
  check(W.hit(w, 18, 5) === 2, 'hit: an invisible sprite is passed over');
}

if (failed) {
  console.log(failed + ' checks failed');
  process.exit(1);
}
console.log('all wired-action checks passed');
