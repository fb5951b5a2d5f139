// The pages of `kelm html` in headless Chromium, used as a reviewer uses
// them: open modules, select one, copy its path, search, filter, follow a
// difference.  What the page shows is checked against what kelm's text
// commands (tree, get, diff --json) say about the same files.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const childProcess = require('node:child_process');
const h = require('./harness');

const EXAMPLE = path.join(h.SOURCE, 'examples', 'geometry', 'detector.module');

let browser;
test.before(async function () { browser = await h.launch(); });
test.after(async function () { if (browser) await browser.close(); });

// ---------------------------------------------------------------------------
// Driving the tree

function exact(text) { return new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'); }

function root(page) { return page.locator('#tree > .node'); }

// The daughter shown under `node` with this name (or the run of namesakes).
function daughter(page, node, name, kind) {
  return node.locator(':scope > .kids > .' + (kind || 'node'))
    .filter({ has: page.locator(':scope > .row > .name', { hasText: exact(name) }) });
}

async function open(node) { await node.locator(':scope > .row > .toggle').click(); }
async function select(node) { await node.locator(':scope > .row > .name').click(); }

// The names of what is listed under `node`: a module's step, or a run as
// "name ×count".
async function listed(node) {
  return node.locator(':scope > .kids > .node, :scope > .kids > .run').evaluateAll(function (items) {
    return items.map(function (item) {
      const row = item.querySelector(':scope > .row');
      const name = row.querySelector('.name').textContent;
      const index = row.querySelector('.index');
      const times = row.querySelector('.times');
      return name + (index ? index.textContent : '') + (times ? ' ' + times.textContent : '');
    });
  });
}

async function details(page) {
  return page.locator('#details').evaluate(function (box) {
    const rows = Array.from(box.querySelectorAll('table.props tbody tr')).map(function (tr) {
      const cells = Array.from(tr.children).map(function (td) { return td.textContent; });
      return { status: tr.dataset.status, cells: cells.slice(cells.length - 4),
        escapes: Array.from(tr.querySelectorAll('td.stored .esc')).map(function (e) { return e.textContent; }) };
    });
    return { path: box.querySelector('code.path').textContent, status: (box.querySelector('.status-line') || {}).textContent,
      properties: rows };
  });
}

async function search(page, query, where) {
  await page.fill('#search', query);
  await page.selectOption('#search-in', where || 'any');
  await page.click('#search-go');
  return results(page);
}

async function results(page) {
  await page.waitForSelector('#results[data-done="yes"]', { timeout: 120000 });
  return page.locator('#results').evaluate(function (box) {
    return { count: Number(box.dataset.count),
      paths: Array.from(box.querySelectorAll('li a')).map(function (a) { return a.textContent; }),
      why: Array.from(box.querySelectorAll('li .why')).map(function (w) { return w.textContent; }) };
  });
}

async function copied(page, button) {
  await page.click(button);
  await page.waitForFunction(function (b) { return document.querySelector(b).textContent === 'Copied'; }, button);
  return page.evaluate(function () { return navigator.clipboard.readText(); });
}

async function clipboardPage(file) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await h.openPage(context, file);
  return page;
}

function noProblems(page) {
  assert.deepEqual(page.problems, []);
  assert.deepEqual(page.requests.filter(function (url) { return !url.startsWith('file://'); }), []);
}

function writePage(args, name, options) {
  const out = h.artifact(name);
  h.kelmOk(['html'].concat(args, ['-o', out]), 0, options);
  return out;
}

// ---------------------------------------------------------------------------
// One tree

test('the example: open, select, copy a path, search', async function () {
  const file = writePage([EXAMPLE], 'example.html');
  const page = await clipboardPage(file);
  const modules = h.outline(EXAMPLE);

  // Opened with the root's daughters listed, as kelm tree has them.
  assert.deepEqual(await listed(root(page)), modules.filter(function (m) { return m.depth === 1; }).map(function (m) { return m.name; }));
  const tracker = daughter(page, root(page), 'Tracker');
  assert.equal(await tracker.locator(':scope > .kids').count(), 0, 'daughters are built only when opened');
  await open(tracker);
  assert.deepEqual(await listed(tracker), ['Layer0', 'Layer1', 'Layer2', 'Layer3', 'Layer4', 'Layer5']);

  // The property table against kelm get (stored texts) and kelm tree
  // --properties (the values as a module file writes them).
  await select(daughter(page, tracker, 'Layer5'));
  const shown = await details(page);
  assert.equal(shown.path, 'Tracker/Layer5');
  const lines = h.lines(h.kelmOk(['tree', '--properties', '--depth', '0', EXAMPLE, 'Tracker/Layer5']).stdout).slice(1);
  assert.equal(shown.properties.length, lines.length);
  shown.properties.forEach(function (p, k) {
    const [type, name] = p.cells;
    assert.equal(lines[k].toString().trim().split(' = ')[0], type + ' ' + name);
    const stored = h.kelmOk(['get', EXAMPLE, 'Tracker/Layer5', name, type]).stdout.toString().replace(/\n$/, '');
    assert.equal(p.cells[2], stored, name + ': stored text');
  });
  const byName = Object.fromEntries(shown.properties.map(function (p) { return [p.cells[1], p.cells]; }));
  assert.deepEqual(byName.Active, ['bool', 'Active', '0', 'false']);
  assert.deepEqual(byName.Thickness, ['double', 'Thickness', '0.32000000000000001', '0.32']);
  assert.deepEqual(byName.Position, ['hep3vector', 'Position', '(0,0,500)', '(0, 0, 500)']);
  assert.deepEqual(byName.Material, ['string', 'Material', 'G4_Si', '"G4_Si"']);

  assert.equal(await copied(page, '#copy-path'), 'Tracker/Layer5');
  await open(daughter(page, root(page), 'BeamLine'));
  await select(daughter(page, daughter(page, root(page), 'BeamLine'), '"Scintillator S1"'));
  const quotedPath = await copied(page, '#copy-path');
  assert.equal(quotedPath, 'BeamLine/"Scintillator S1"');
  assert.equal(h.kelmOk(['get', EXAMPLE, quotedPath, 'Thickness', 'double']).stdout.toString(), '5\n');
  assert.equal(await copied(page, '#copy-command'), 'kelm get ' + EXAMPLE + ' \'BeamLine/"Scintillator S1"\'');

  // Search in each field, listing canonical paths in document order.
  assert.deepEqual((await search(page, 'scintillator', 'name')).paths, ['BeamLine/"Scintillator S1"']);
  assert.deepEqual((await search(page, 'tracker/layer', 'path')).paths,
    modules.filter(function (m) { return m.path.startsWith('Tracker/Layer'); }).map(function (m) { return m.path; }));
  assert.deepEqual((await search(page, 'ZeroSuppression', 'property')).paths, ['Calorimeter/Readout']);
  assert.deepEqual((await search(page, 'G4_W', 'value')).paths, ['BeamLine/Collimator']);
  const anywhere = await search(page, 'Readout');
  assert.deepEqual(anywhere.paths, ['Calorimeter/Readout']);
  assert.deepEqual(anywhere.why, ['name']);
  assert.equal((await search(page, 'nothing like this')).count, 0);
  // A bool's value is searched as true and false too.
  const falses = await search(page, 'false', 'value');
  assert.deepEqual(falses.paths, ['Tracker/Layer5']);

  // The keyboard moves through the rows shown.
  await select(root(page));
  const keys = [];
  for (const key of ['ArrowDown', 'ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowLeft', 'ArrowDown']) {
    await page.keyboard.press(key);
    keys.push(await page.locator('#details code.path').textContent());
  }
  assert.deepEqual(keys, ['BeamLine', 'BeamLine', 'BeamLine/Collimator', 'BeamLine', 'BeamLine', 'Target']);
  assert.equal(await daughter(page, root(page), 'BeamLine').locator(':scope > .kids').isHidden(), true);

  // A result opens the way to its module and selects it.
  await search(page, 'Readout', 'name');
  await page.click('#results li a');
  assert.equal((await details(page)).path, 'Calorimeter/Readout');
  assert.equal(await page.locator('.row.selected .name').textContent(), 'Readout');
  await page.screenshot({ path: h.artifact('example.png') });
  noProblems(page);
  await page.context().close();
});

// ---------------------------------------------------------------------------
// Names and values of any bytes

// Module files write any byte in quotes as \xHH; the page must keep every
// one of them, show it, and never let one out of its string.
const HOSTILE = Buffer.from([
  'module "Top</script><!--" {',
  '    string Note = "</script><script>window.injected = 1</script>"',
  '    string "<b>x</b>" = "<img src=x onerror=\'window.injected=2\'>"',
  '    string Bytes = "\\xff\\xfe raw \\x01 tab\\t back\\\\slash \\"q\\" \\xc3\\xa9 \\xf0\\x9f\\x98\\x80 \\xed\\xa0\\x80"',
  '    string Empty = ""',
  '    double Minus = -0.0',
  '    double Tiny = 4.9406564584124654e-324',
  '    double Inf = -inf',
  '    module "\\xc3\\xa9\\xf0\\x9f\\x98\\x80" { }',
  '    module "\\xff\\xc3" { int X = 1 }',
  '    module "a/b[1]" { }',
  '    module "" { }',
  '    module "q\\"b\\\\s\\n" { }',
].concat(Array.from({ length: 12 }, function (_, k) { return '    module Layer { int I = ' + k + ' }'; }), [
  '    module Layer2 { }',
  '}', '']).join('\n'));

test('names and values of any bytes: shown, escaped, copied as paths that kelm get takes', async function () {
  const dir = h.folder('kelm-html-bytes-');
  const file = path.join(dir, 'bytes.module');
  fs.writeFileSync(file, HOSTILE);
  const out = writePage([file], 'bytes.html');
  const page = await clipboardPage(out);
  assert.equal(await page.evaluate(function () { return window.injected; }), undefined);
  assert.equal(await page.locator('img, b').count(), 0, 'no markup from the data');
  assert.equal(await root(page).locator(':scope > .row > .name').textContent(), '"Top</script><!--"');

  // The root's daughters: namesakes folded, every other name as a path
  // step writes it, bytes outside UTF-8 as \xHH.
  const modules = h.outline(file);
  assert.deepEqual(await listed(root(page)), ['"é😀"', '"\\xff\\xc3"', '"a/b[1]"', '""', '"q\\"b\\\\s\\n"', 'Layer ×12', 'Layer2']);

  // Every module's path, as the page copies it, finds that module with
  // kelm get: kelm tree at that path gives the module's canonical path.
  const top = modules.filter(function (m) { return m.depth === 1; });
  const single = top.filter(function (m) { return !m.path.startsWith('Layer['); }).filter(function (m) { return m.path !== 'Layer'; });
  for (const m of single) {
    await select(daughter(page, root(page), m.name));
    const copiedPath = await copied(page, '#copy-path');
    const found = h.outline(file, ['--depth', '0'], copiedPath);
    assert.equal(found[0].path, m.path, 'the page path ' + copiedPath);
  }
  const run = daughter(page, root(page), 'Layer', 'run');
  await open(run);
  const members = await run.locator(':scope > .kids > .node > .row').evaluateAll(function (rows) {
    return rows.map(function (r) { return r.textContent; });
  });
  assert.equal(members.length, 12);
  assert.deepEqual(members.slice(0, 3), ['Layer', 'Layer[1]', 'Layer[2]']);
  await run.locator(':scope > .kids > .node').nth(11).locator(':scope > .row > .name').click();
  assert.equal(await copied(page, '#copy-path'), 'Layer[11]');
  assert.equal(h.kelmOk(['get', file, 'Layer[11]', 'I', 'int']).stdout.toString(), '11\n');

  // The root's properties: stored texts with marked escapes, values as a
  // module file writes them.
  await select(root(page));
  const props = Object.fromEntries((await details(page)).properties.map(function (p) { return [p.cells[1], p]; }));
  const literals = {};
  for (const line of h.lines(h.kelmOk(['tree', '--properties', '--depth', '0', file]).stdout).slice(1)) {
    const text = h.shownBytes(line).trim();
    const at = text.indexOf(' = ');
    literals[text.slice(0, at).split(' ').slice(1).join(' ')] = text.slice(at + 3);
  }
  assert.equal(props.Note.cells[2], '</script><script>window.injected = 1</script>');
  assert.equal(props.Note.cells[3], literals.Note);
  assert.equal(props['"<b>x</b>"'].cells[3], literals['"<b>x</b>"']);
  assert.equal(props.Bytes.cells[3], literals.Bytes.replace('\\x01', '\\x01').replace('\t', '\\t'));
  assert.equal(props.Bytes.cells[3], '"\\xff\\xfe raw \\x01 tab\\t back\\\\slash \\"q\\" é 😀 \\xed\\xa0\\x80"');
  assert.deepEqual(props.Bytes.escapes, ['\\xff', '\\xfe', '\\x01', '\\t', '\\xed', '\\xa0', '\\x80']);
  assert.equal(props.Bytes.cells[2], '\\xff\\xfe raw \\x01 tab\\t back\\slash "q" é 😀 \\xed\\xa0\\x80');
  assert.equal(props.Empty.cells[2], 'empty');
  assert.equal(props.Empty.cells[3], '""');
  assert.deepEqual(props.Minus.cells.slice(2), ['-0.0', '-0']);
  assert.deepEqual(props.Tiny.cells.slice(2), ['4.9406564584124654e-324', '5e-324']);
  assert.deepEqual(props.Inf.cells.slice(2), ['-inf', '-inf']);

  // Searching finds what the bytes spell.
  assert.deepEqual((await search(page, '😀', 'name')).paths, ['"é😀"']);
  assert.deepEqual((await search(page, '\\xff', 'path')).paths, ['"\\xff\\xc3"']);
  assert.deepEqual((await search(page, 'layer[11]', 'path')).paths, ['Layer[11]']);
  await page.screenshot({ path: h.artifact('bytes.png') });
  noProblems(page);
  await page.context().close();
});

// ---------------------------------------------------------------------------
// Two trees

// The example and a changed copy: values changed, a module removed, one
// added, namesakes added, a property added.
function changedExample(dir) {
  const from = path.join(h.SOURCE, 'examples', 'geometry');
  const old = path.join(dir, 'old'), neu = path.join(dir, 'new');
  fs.mkdirSync(old);
  fs.mkdirSync(neu);
  for (const name of ['detector.module', 'tracker.module']) fs.copyFileSync(path.join(from, name), path.join(old, name));
  let detector = fs.readFileSync(path.join(from, 'detector.module'), 'utf8');
  detector = detector.replace('"pi+"', '"e-"');
  const target = detector.indexOf('    module Target {');
  detector = detector.slice(0, target) + detector.slice(detector.indexOf('    }\n', target) + 6);
  detector = detector.replace('        module Readout {', '        module Readout {\n            string Note = "</script>"');
  let tracker = fs.readFileSync(path.join(from, 'tracker.module'), 'utf8');
  tracker = tracker.replace('double     Length         = 1.2*m', 'double     Length         = 1250');
  tracker = tracker.replace('    module Layer3 {', '    module Spare { }\n    module Spare { }\n    module Spare { }\n    module Layer3 {');
  tracker = tracker.slice(0, tracker.lastIndexOf('}')) + '    module Layer6 { int Index = 6 }\n}\n';
  fs.writeFileSync(path.join(neu, 'detector.module'), detector);
  fs.writeFileSync(path.join(neu, 'tracker.module'), tracker);
  return [path.join(old, 'detector.module'), path.join(neu, 'detector.module')];
}

function diffJson(a, b) {
  return JSON.parse(h.kelmOk(['diff', '--json', a, b], 1).stdout.toString());
}

async function badges(page) {
  return page.locator('#counts .count-kind').evaluateAll(function (all) {
    return Object.fromEntries(all.map(function (b) { return [b.dataset.change, Number(b.dataset.count)]; }));
  });
}

function countsOf(differences) {
  const counts = { 'root-renamed': 0, 'property-added': 0, 'property-removed': 0, 'property-changed': 0,
    'module-added': 0, 'module-removed': 0 };
  for (const d of differences) counts[d.change]++;
  return counts;
}

// The paths of each kind, in order, as the page lists them: once a module.
function pathsOf(differences, kind) {
  const paths = [];
  for (const d of differences) {
    const shown = d.path === '' ? '(root)' : d.path;
    if (d.change === kind && paths[paths.length - 1] !== shown) paths.push(shown);
  }
  return paths;
}

test('the differences of two trees: counts, marks, old → new, the changed-only filter', async function () {
  const dir = h.folder('kelm-html-diff-');
  const [a, b] = changedExample(dir);
  const differences = diffJson(a, b);
  // Named as a reviewer would name them: the page shows the names given.
  const page = await h.openPage(browser, writePage(['old/detector.module', 'new/detector.module'], 'diff.html', { cwd: dir }));
  assert.equal(await page.locator('#title').textContent(), 'old/detector.module → new/detector.module');

  assert.deepEqual(await badges(page), countsOf(differences));
  assert.equal(await page.locator('#counts .count-total').textContent(), differences.length + ' differences:');
  // Each kind lists the modules kelm diff names for it, in its order.
  for (const kind of Object.keys(countsOf(differences))) {
    if (countsOf(differences)[kind] === 0) continue;
    await page.click('#counts .count-kind[data-change="' + kind + '"]');
    assert.deepEqual((await results(page)).paths, pathsOf(differences, kind), kind);
  }

  // Marks in the tree.
  const status = async function (node) { return node.evaluate(function (e) { return e.dataset.status; }); };
  assert.equal(await status(daughter(page, root(page), 'Target')), 'removed');
  assert.equal(await status(daughter(page, root(page), 'BeamLine')), 'changed');
  const tracker = daughter(page, root(page), 'Tracker');
  await open(tracker);
  assert.deepEqual(await listed(tracker), ['Layer0', 'Layer1', 'Layer2', 'Spare ×3', 'Layer3', 'Layer4', 'Layer5', 'Layer6']);
  assert.equal(await status(daughter(page, tracker, 'Layer6')), 'added');
  assert.equal(await status(daughter(page, tracker, 'Layer5')), 'same');

  // old → new in the property table.
  await select(tracker);
  const length = (await details(page)).properties.find(function (p) { return p.cells[1] === 'Length'; });
  assert.equal(length.status, 'changed');
  assert.deepEqual(length.cells.slice(2), ['1200→1250', '1200→1250']);
  await page.click('#counts .count-kind[data-change="property-added"]');
  await page.click('#results li a');
  const readout = await details(page);
  assert.equal(readout.path, 'Calorimeter/Readout');
  assert.deepEqual(readout.properties.find(function (p) { return p.cells[1] === 'Note'; }).status, 'added');

  // Changed only: what has no difference at or below it goes.
  const all = await listed(tracker);
  await page.check('#changed-only');
  assert.deepEqual(await listed(tracker), ['Spare ×3', 'Layer6']);
  await page.uncheck('#changed-only');
  assert.deepEqual(await listed(tracker), all);

  // The view docs/cli.md shows.
  await page.click('#results button');
  await open(daughter(page, root(page), 'BeamLine'));
  await open(daughter(page, tracker, 'Spare', 'run'));
  await select(tracker);
  await page.setViewportSize({ width: 1200, height: 600 });
  await page.screenshot({ path: h.artifact('diff.png') });
  noProblems(page);
  await page.close();
});

test('--path and --depth: the page says what it leaves out, and counts only what is below PATH', async function () {
  const [a, b] = changedExample(h.folder('kelm-html-cut-'));
  const below = diffJson(a, b).filter(function (d) { return d.path === 'Tracker' || d.path.startsWith('Tracker/'); });
  const page = await h.openPage(browser, writePage(['--path', 'Tracker', '--depth', '0', a, b], 'cut.html'));
  assert.deepEqual(await badges(page), countsOf(below));
  const notes = await page.locator('#notes .note').allTextContents();
  assert.equal(notes.length, 2);
  assert.equal(notes[0], 'Only the module at Tracker and what is below it are written (--path): 1 module of the ' +
    h.outline(a).length + ' in ' + a + ' and the ' + h.outline(b).length + ' in ' + b + '.');
  assert.equal(notes[1], 'Only Tracker itself is written (--depth 0): 10 modules below 1 module marked ⋯ are left out,' +
    ' with 4 differences among them.');
  await open(root(page));
  assert.equal(await root(page).locator('.cut-note').textContent(),
    '10 daughters with 10 modules in all not written (--depth 0); 4 differences among them');
  await page.click('#counts .count-kind[data-change="module-added"]');
  const listedHere = await results(page);
  assert.equal(listedHere.count, 0, 'modules not written are not listed');
  assert.match(await page.locator('#results .results-head span').first().textContent(), /4 of them below --depth, not listed/);
  assert.match((await search(page, 'Layer', 'name')).count === 0 && await page.locator('#results .results-head span').first().textContent(),
    /nothing found \(the 10 modules not written, below --depth, are not searched\)$/);
  noProblems(page);
  await page.close();
});

// ---------------------------------------------------------------------------
// A large tree

test('a benchmark geometry of 10^5 modules opens, lists and searches', async function () {
  const dir = h.folder('kelm-html-bench-');
  const file = path.join(dir, 'nested.module');
  childProcess.execFileSync(process.env.PYTHON3, ['-c',
    'import sys, geometry; open(sys.argv[1], "w").write(geometry.module_text(geometry.nested(100000)))', file],
  { env: Object.assign({}, process.env, { PYTHONPATH: path.join(h.SOURCE, 'bench') }) });
  const out = writePage([file], 'bench-100000.html');
  const page = await h.openPage(browser, out);
  process.stdout.write('# 10^5 modules: page of ' + fs.statSync(out).size + ' bytes ready after ' + page.openedAfterMs +
    ' ms (script ' + Math.round(await page.evaluate(function () { return window.kelmPage.loadMs; })) + ' ms)\n');
  assert.equal(await page.evaluate(function () { return window.kelmPage.modules; }), 100000);
  assert.equal(await page.locator('#tree .node').count(), 11, 'only the root and its daughters are built');
  const station = daughter(page, root(page), 'Station3');
  await open(station);
  assert.deepEqual(await listed(station), Array.from({ length: 10 }, function (_, k) { return 'Plane' + k; }));
  await select(daughter(page, station, 'Plane7'));
  assert.equal((await details(page)).path, 'Station3/Plane7');

  const names = h.outline(file).map(function (m) { return m.name; });
  const sensors = await search(page, 'sensor7', 'name');
  assert.equal(sensors.count, names.filter(function (name) { return name.toLowerCase().includes('sensor7'); }).length);
  assert.equal(sensors.paths.length, 1000, 'the first thousand are listed');
  assert.equal((await search(page, 'CopyNumber', 'property')).count, 100000);
  await page.click('#results li a >> nth=500');
  assert.equal((await details(page)).path, (await results(page)).paths[500]);
  noProblems(page);
  await page.close();
});
