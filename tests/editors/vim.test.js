// The Vim files of editors/vim, in Vim itself run headless: the filetype
// its ftdetect rule gives, the syntax group at chosen places, and no error
// group anywhere in a good module file of the repository.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SOURCE = process.env.KELM_SOURCE_DIR;
const VIM_FILES = path.join(SOURCE, 'editors', 'vim');
const ERRORS = ['kelmError', 'kelmBadNumber', 'kelmBadEscape'];

function findVim() {
  const vim = process.env.KELM_VIM || 'vim';
  if (childProcess.spawnSync(vim, ['--version']).status === 0) return vim;
  childProcess.spawnSync('bash', [path.join(SOURCE, 'tools', 'bootstrap.sh'), process.env.KELM_BUILD_DIR],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  return 'vim';
}
const VIM = findVim();

function vimString(text) { return "'" + text.replace(/'/g, "''") + "'"; }

// Opens `file` in Vim with editors/vim on the runtime path, as a user who
// installed it would, runs `body` (Vim script that adds to the list `out`)
// and gives back what it added.
function inVim(file, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelm-vim-'));
  const script = path.join(dir, 'run.vim'), result = path.join(dir, 'out');
  fs.writeFileSync(script, [
    'set nocompatible',
    'set synmaxcol=0',
    'let &rtp = ' + vimString(VIM_FILES) + " . ',' . &rtp",
    'filetype on',
    'syntax on',
    'edit ' + file.replace(/([ \\%#|"])/g, '\\$1'),
    'let out = []',
    body,
    'call writefile(out, ' + vimString(result) + ')',
    'qa!'
  ].join('\n') + '\n');
  const run = childProcess.spawnSync(VIM, ['-N', '-u', 'NONE', '-i', 'NONE', '-n', '-Es', '-S', script],
    { stdio: ['ignore', 'pipe', 'pipe'], timeout: 60000 });
  assert.equal(run.status, 0, 'vim failed: ' + run.stderr);
  const out = fs.readFileSync(result, 'utf8').split('\n').filter(function (line) { return line !== ''; });
  fs.rmSync(dir, { recursive: true });
  return out;
}

const SAMPLE = [
  '# A comment',
  'module "Inner \\"Box\\"" {',
  '    constant Pitch = 55*um',
  '    int module = 007',
  '    boolean "include" = 0',
  '    string Material = "G4\\t\\x41 \\x00\\q # not a comment"',
  '    double Length = 1.5x + sqrt(2)*cm - e*pi + Pitch',
  '    hep3vector Position = (0, -inf, 2.5e3*m)',
  '    bool Active = true',
  '    include "tracker.module"',
  '    module Layer { double m = 2*m }',
  '}',
  ''
].join('\n');

// [line, text to find on it, which occurrence (from 0), expected group].
const PLACES = [
  [1, '#', 0, 'kelmComment'],
  [2, 'module', 0, 'kelmStatement'],
  [2, 'Inner', 0, 'kelmModuleName'],
  [2, '\\"', 0, 'kelmEscape'],
  [2, '{', 0, 'kelmDelimiter'],
  [3, 'constant', 0, 'kelmStatement'],
  [3, 'Pitch', 0, 'kelmConstantName'],
  [3, '=', 0, 'kelmAssignment'],
  [3, '55', 0, 'kelmNumber'],
  [3, '*', 0, 'kelmOperator'],
  [3, 'um', 0, 'kelmUnit'],
  [4, 'int', 0, 'kelmType'],
  [4, 'module', 0, 'kelmPropertyName'],
  [4, '007', 0, 'kelmNumber'],
  [5, 'boolean', 0, 'kelmType'],
  [5, 'include', 0, 'kelmPropertyName'],
  [6, 'string', 0, 'kelmType'],
  [6, 'Material', 0, 'kelmPropertyName'],
  [6, 'G4', 0, 'kelmString'],
  [6, '\\t', 0, 'kelmEscape'],
  [6, '\\x41', 0, 'kelmEscape'],
  [6, '\\x00', 0, 'kelmBadEscape'],
  [6, '\\q', 0, 'kelmBadEscape'],
  [6, '# not', 0, 'kelmString'],
  [7, 'Length', 0, 'kelmPropertyName'],
  [7, '1.5x', 0, 'kelmBadNumber'],
  [7, 'sqrt', 0, 'kelmFunction'],
  [7, 'cm', 0, 'kelmUnit'],
  [7, 'e', 2, 'kelmMathConstant'],
  [7, 'pi', 0, 'kelmMathConstant'],
  [7, 'Pitch', 0, 'kelmIdentifier'],
  [8, 'hep3vector', 0, 'kelmType'],
  [8, '(', 0, 'kelmDelimiter'],
  [8, 'inf', 0, 'kelmSpecialNumber'],
  [8, '2.5e3', 0, 'kelmNumber'],
  [8, 'm', 0, 'kelmUnit'],
  [9, 'true', 0, 'kelmBoolean'],
  [10, 'include', 0, 'kelmStatement'],
  [10, 'tracker', 0, 'kelmString'],
  [11, 'm', 1, 'kelmPropertyName'],
  [11, 'm', 2, 'kelmUnit'],
  [12, '}', 0, 'kelmDelimiter']
];

function column(line, text, occurrence) {
  let at = -1;
  for (let k = 0; k <= occurrence; k++) {
    at = line.indexOf(text, at + 1);
    if (at < 0) throw new Error('no ' + text + ' #' + occurrence + ' in: ' + line);
  }
  return Buffer.byteLength(line.slice(0, at)) + 1;
}

test('the ftdetect rule: *.module files are kelm files, Drupal modules stay PHP', function () {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelm-vim-ft-'));
  fs.writeFileSync(path.join(dir, 'drupal.module'), '<?php\nfunction x() {}\n');
  assert.deepEqual(inVim(path.join(SOURCE, 'examples', 'geometry', 'detector.module'), 'call add(out, &filetype)'), ['kelm']);
  assert.deepEqual(inVim(path.join(dir, 'drupal.module'), 'call add(out, &filetype)'), ['php']);
  assert.deepEqual(inVim(path.join(dir, 'new.module'), 'call add(out, &filetype)'), ['kelm']);
  fs.rmSync(dir, { recursive: true });
});

test('syntax groups at chosen places', function () {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelm-vim-sample-'));
  const file = path.join(dir, 'sample.module');
  fs.writeFileSync(file, SAMPLE);
  const lines = SAMPLE.split('\n');
  const calls = PLACES.map(function ([line, text, occurrence]) {
    return "call add(out, synIDattr(synID(" + line + ', ' + column(lines[line - 1], text, occurrence) + ", 1), 'name'))";
  });
  const groups = inVim(file, calls.join('\n'));
  const expected = PLACES.map(function (p) { return p[0] + ' ' + p[1] + ': ' + p[3]; });
  assert.deepEqual(PLACES.map(function (p, k) { return p[0] + ' ' + p[1] + ': ' + groups[k]; }), expected);
  fs.rmSync(dir, { recursive: true });
});

test('the example at chosen places, and no error group anywhere in a good module file of the repository', function () {
  const detector = path.join(SOURCE, 'examples', 'geometry', 'detector.module');
  const text = fs.readFileSync(detector, 'utf8').split('\n');
  const lineOf = function (needle) { return text.findIndex(function (l) { return l.includes(needle); }) + 1; };
  const beam = lineOf('BeamEnergy');
  const places = [[beam, column(text[beam - 1], 'double', 0), 'kelmType'],
    [beam, column(text[beam - 1], 'GeV', 0), 'kelmUnit'], [beam, column(text[beam - 1], '# pions', 0), 'kelmComment'],
    [lineOf('"Scintillator S1"'), column(text[lineOf('"Scintillator S1"') - 1], 'Scintillator', 0), 'kelmModuleName']];
  const got = inVim(detector, places.map(function ([l, c]) {
    return "call add(out, synIDattr(synID(" + l + ', ' + c + ", 1), 'name'))";
  }).join('\n'));
  assert.deepEqual(got, places.map(function (p) { return p[2]; }));

  const scan = [
    'for l in range(1, line("$"))',
    '  let text = getline(l)',
    '  for c in range(1, strlen(text))',
    "    if text[c - 1] !~ '\\s'",
    "      let name = synIDattr(synID(l, c, 1), 'name')",
    '      if index(' + JSON.stringify(ERRORS).replace(/"/g, "'") + ', name) >= 0 || name ==# ""',
    "        call add(out, l . ':' . c . ' ' . (name ==# '' ? '(none)' : name))",
    '      endif',
    '    endif',
    '  endfor',
    'endfor'
  ].join('\n');
  const files = [];
  const walk = function (dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith('.') || entry.name === 'node_modules' || /^build/.test(entry.name)) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.module')) files.push(full);
    }
  };
  walk(SOURCE);
  let good = 0;
  for (const file of files) {
    if (childProcess.spawnSync(process.env.KELM, ['check', '-q', file]).status !== 0) continue;
    if (fs.statSync(file).size > 20000) continue;  // a position at a time: the small files are enough
    good++;
    assert.deepEqual(inVim(file, scan), [], path.relative(SOURCE, file));
  }
  assert.ok(good >= 10, good + ' good module files scanned');
});
