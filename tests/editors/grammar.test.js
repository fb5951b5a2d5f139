// The TextMate grammar of editors/vscode with VS Code's own tokeniser
// (vscode-textmate on vscode-oniguruma), the VS Code extension's manifest
// and language configuration, and the generated files against the
// library's words.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SOURCE = process.env.KELM_SOURCE_DIR;
const EDITORS = path.join(SOURCE, 'editors');
const VSCODE = path.join(EDITORS, 'vscode');
const GRAMMAR_FILE = path.join(VSCODE, 'syntaxes', 'kelm-module.tmLanguage.json');
const ROOT_SCOPE = 'source.kelm-module';

function npmPackage(name) {
  try {
    return require(name);
  } catch (e) {
    childProcess.spawnSync('bash', [path.join(SOURCE, 'tools', 'bootstrap.sh'), process.env.KELM_BUILD_DIR],
      { stdio: ['ignore', 'inherit', 'inherit'] });
    return require(name);
  }
}

function words() {
  return JSON.parse(childProcess.execFileSync(process.env.KELM_FORMAT_WORDS).toString());
}

let grammar;
test.before(async function () {
  const oniguruma = npmPackage('vscode-oniguruma');
  const textmate = npmPackage('vscode-textmate');
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: function (patterns) { return new oniguruma.OnigScanner(patterns); },
      createOnigString: function (text) { return new oniguruma.OnigString(text); }
    }),
    loadGrammar: async function (scopeName) {
      if (scopeName !== ROOT_SCOPE) return null;
      return textmate.parseRawGrammar(fs.readFileSync(GRAMMAR_FILE, 'utf8'), GRAMMAR_FILE);
    }
  });
  grammar = await registry.loadGrammar(ROOT_SCOPE);
  grammar.initial = textmate.INITIAL;
});

// Each token of a text: its text, its scopes (the grammar's suffix taken
// off), its line.
function tokenise(text) {
  const out = [];
  let stack = grammar.initial;
  text.split('\n').forEach(function (line, number) {
    const result = grammar.tokenizeLine(line, stack);
    for (const token of result.tokens) {
      out.push({ text: line.slice(token.startIndex, token.endIndex), line: number + 1,
        scopes: token.scopes.slice(1).map(function (s) { return s.replace(/\.kelm-module$/, ''); }) });
    }
    stack = result.ruleStack;
  });
  return out;
}

// [text, innermost scope] of each token that is not blank space.
function scoped(line) {
  return tokenise(line).filter(function (t) { return t.text.trim() !== '' || t.scopes.length > 0; })
    .map(function (t) { return [t.text, t.scopes[t.scopes.length - 1] || '(none)']; });
}

// ---------------------------------------------------------------------------

const PROPERTY = 'variable.other.property', TYPE = 'storage.type.property', ASSIGN = 'keyword.operator.assignment';
const NUMBER = 'constant.numeric.decimal', OP = 'keyword.operator.arithmetic', UNIT = 'support.constant.unit';
const STRING = 'string.quoted.double', BEGIN = 'punctuation.definition.string.begin';
const END = 'punctuation.definition.string.end', ESCAPE = 'constant.character.escape';
const COMMENT = 'comment.line.number-sign', HASH = 'punctuation.definition.comment';
const NAME_QUOTE = 'punctuation.definition.string', MODULE = 'keyword.other.module';
const MODULE_NAME = 'entity.name.section.module', OPEN = 'punctuation.section.block.begin';
const CLOSE = 'punctuation.section.block.end', LP = 'punctuation.section.parens.begin';
const RP = 'punctuation.section.parens.end', COMMA = 'punctuation.separator.comma';

const CASES = [
  ['# A comment runs to the end of the line.', [['#', HASH], [' A comment runs to the end of the line.', COMMENT]]],
  ['module Stage {', [['module', MODULE], ['Stage', MODULE_NAME], ['{', OPEN]]],
  ['module "Inner Box" { }', [['module', MODULE], ['"', NAME_QUOTE], ['Inner Box', MODULE_NAME], ['"', NAME_QUOTE],
    ['{', OPEN], ['}', CLOSE]]],
  ['module "a\\"b\\x41" {}', [['module', MODULE], ['"', NAME_QUOTE], ['a', MODULE_NAME], ['\\"', ESCAPE], ['b', MODULE_NAME],
    ['\\x41', ESCAPE], ['"', NAME_QUOTE], ['{', OPEN], ['}', CLOSE]]],
  ['    constant   Pitch    = 55*um   # not stored', [['constant', 'keyword.other.constant'], ['Pitch', 'variable.other.constant'],
    ['=', ASSIGN], ['55', NUMBER], ['*', OP], ['um', UNIT], ['#', HASH], [' not stored', COMMENT]]],
  ['bool Active = true', [['bool', TYPE], ['Active', PROPERTY], ['=', ASSIGN], ['true', 'constant.language.boolean']]],
  ['boolean "include" = 0', [['boolean', TYPE], ['"', NAME_QUOTE], ['include', PROPERTY], ['"', NAME_QUOTE], ['=', ASSIGN], ['0', NUMBER]]],
  ['int module = 007', [['int', TYPE], ['module', PROPERTY], ['=', ASSIGN], ['007', NUMBER]]],
  ['int Channels = Layers*1024', [['int', TYPE], ['Channels', PROPERTY], ['=', ASSIGN], ['Layers', 'variable.other.name'],
    ['*', OP], ['1024', NUMBER]]],
  ['string Material = "G4 \\"Gal\\"\\n\\t\\r\\\\ \\xff # no comment"', [['string', TYPE], ['Material', PROPERTY], ['=', ASSIGN],
    ['"', BEGIN], ['G4 ', STRING], ['\\"', ESCAPE], ['Gal', STRING], ['\\"', ESCAPE], ['\\n', ESCAPE], ['\\t', ESCAPE],
    ['\\r', ESCAPE], ['\\\\', ESCAPE], [' ', STRING], ['\\xff', ESCAPE], [' # no comment', STRING], ['"', END]]],
  ['string S = "\\x00 \\q \\x4"', [['string', TYPE], ['S', PROPERTY], ['=', ASSIGN], ['"', BEGIN], ['\\x00', 'invalid.illegal.escape'],
    [' ', STRING], ['\\q', 'invalid.illegal.escape'], [' ', STRING], ['\\x', 'invalid.illegal.escape'], ['4', STRING], ['"', END]]],
  ['double Length = 1234.5', [['double', TYPE], ['Length', PROPERTY], ['=', ASSIGN], ['1234.5', NUMBER]]],
  ['double a = -inf double b = +nan double c = .5 double d = 5. double e = 1E5 double f = 1e-300',
    [['double', TYPE], ['a', PROPERTY], ['=', ASSIGN], ['-', OP], ['inf', 'constant.language.number'],
      ['double', TYPE], ['b', PROPERTY], ['=', ASSIGN], ['+', OP], ['nan', 'constant.language.number'],
      ['double', TYPE], ['c', PROPERTY], ['=', ASSIGN], ['.5', NUMBER], ['double', TYPE], ['d', PROPERTY], ['=', ASSIGN],
      ['5.', NUMBER], ['double', TYPE], ['e', PROPERTY], ['=', ASSIGN], ['1E5', NUMBER], ['double', TYPE], ['f', PROPERTY],
      ['=', ASSIGN], ['1e-300', NUMBER]]],
  ['double Radius = sqrt(2)*(30*mm + 2*pi) ** 2^-1', [['double', TYPE], ['Radius', PROPERTY], ['=', ASSIGN],
    ['sqrt', 'support.function.math'], ['(', LP], ['2', NUMBER], [')', RP], ['*', OP], ['(', LP], ['30', NUMBER], ['*', OP],
    ['mm', UNIT], ['+', OP], ['2', NUMBER], ['*', OP], ['pi', 'support.constant.math'], [')', RP], ['**', OP], ['2', NUMBER],
    ['^', OP], ['-', OP], ['1', NUMBER]]],
  ['hep3vector Position = (0, 1*cm, -2.5*m)', [['hep3vector', TYPE], ['Position', PROPERTY], ['=', ASSIGN], ['(', LP],
    ['0', NUMBER], [',', COMMA], ['1', NUMBER], ['*', OP], ['cm', UNIT], [',', COMMA], ['-', OP], ['2.5', NUMBER], ['*', OP],
    ['m', UNIT], [')', RP]]],
  ['double m = 12*m double "" = e', [['double', TYPE], ['m', PROPERTY], ['=', ASSIGN], ['12', NUMBER], ['*', OP], ['m', UNIT],
    ['double', TYPE], ['"', NAME_QUOTE], ['"', NAME_QUOTE], ['=', ASSIGN], ['e', 'support.constant.math']]],
  ['    include "tracker.module"            # found beside this file', [['include', 'keyword.other.include'], ['"', BEGIN],
    ['tracker.module', STRING], ['"', END], ['#', HASH], [' found beside this file', COMMENT]]],
  // Mistakes stay visible.
  ['double L = 1.5x int N = 12mm', [['double', TYPE], ['L', PROPERTY], ['=', ASSIGN], ['1.5x', 'invalid.illegal.number'],
    ['int', TYPE], ['N', PROPERTY], ['=', ASSIGN], ['12mm', 'invalid.illegal.number']]],
  ['module a-b { é }', [['module', MODULE], ['a', MODULE_NAME], ['-', OP], ['b', 'variable.other.name'], ['{', OPEN],
    ['é', 'invalid.illegal.character'], ['}', CLOSE]]],
  ['string S = "unterminated', [['string', TYPE], ['S', PROPERTY], ['=', ASSIGN], ['"', BEGIN], ['unterminated', STRING]]],
  ['\ufeffmodule A { } \ufeff', [['\ufeff', 'punctuation.whitespace.byte-order-mark'], ['module', MODULE], ['A', MODULE_NAME],
    ['{', OPEN], ['}', CLOSE], ['\ufeff', 'invalid.illegal.byte-order-mark']]]
];

test('sample lines: the scope of every token', function () {
  for (const [line, expected] of CASES) assert.deepEqual(scoped(line), expected, line);
});

test('a string left open ends at the end of its line', function () {
  const tokens = tokenise('string S = "open\nint N = 1');
  const n = tokens.find(function (t) { return t.line === 2 && t.text === 'N'; });
  assert.deepEqual(n.scopes, [PROPERTY]);
});

test('every unit, function, constant, type keyword and keyword of the library', function () {
  const w = words();
  for (const unit of w.units) assert.deepEqual(scoped('double x = 2*' + unit)[5], [unit, UNIT], unit);
  for (const f of w.functions) assert.deepEqual(scoped('double x = ' + f + '(1)')[3], [f, 'support.function.math'], f);
  for (const c of w.constants) assert.deepEqual(scoped('double x = ' + c)[3], [c, 'support.constant.math'], c);
  for (const t of w.types) {
    for (const keyword of [t.keyword].concat(t.aliases))
      assert.deepEqual(scoped(keyword + ' Name = 1').slice(0, 2), [[keyword, TYPE], ['Name', PROPERTY]], keyword);
  }
  for (const keyword of w.keywords) assert.equal(scoped(keyword + ' X')[0][1], 'keyword.other.' + keyword, keyword);
  for (const literal of w.literals) assert.deepEqual(scoped('bool b = ' + literal)[3], [literal, 'constant.language.boolean']);
  for (const number of w.numbers) assert.deepEqual(scoped('double d = ' + number)[3], [number, 'constant.language.number']);
});

test('the committed editor files are the ones the library\'s words make', function () {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelm-editors-'));
  const wordsFile = path.join(dir, 'words.json');
  fs.writeFileSync(wordsFile, childProcess.execFileSync(process.env.KELM_FORMAT_WORDS));
  childProcess.execFileSync(process.execPath, [path.join(EDITORS, 'generate.js'), wordsFile, dir]);
  for (const name of ['vscode/syntaxes/kelm-module.tmLanguage.json', 'vim/syntax/kelm.vim']) {
    assert.equal(fs.readFileSync(path.join(EDITORS, name), 'utf8'), fs.readFileSync(path.join(dir, name), 'utf8'),
      'editors/' + name + ' is out of date: cmake --build build --target editors');
  }
  fs.rmSync(dir, { recursive: true });
});

// Every module file of the repository, found by walking it.
function moduleFiles() {
  const found = [];
  const walk = function (dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith('.') || entry.name === 'node_modules' || /^build/.test(entry.name)) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.module')) found.push(full);
    }
  };
  walk(SOURCE);
  return found.sort();
}

test('every module file of the repository: no byte left unscoped, nothing invalid in a good file', function () {
  const files = moduleFiles();
  assert.ok(files.length >= 40, 'found ' + files.length + ' module files');
  let good = 0;
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    const tokens = tokenise(text);
    const unscoped = tokens.filter(function (t) { return t.scopes.length === 0 && t.text.trim() !== ''; });
    assert.deepEqual(unscoped.map(function (t) { return t.line + ': ' + t.text; }), [], path.relative(SOURCE, file));
    const check = childProcess.spawnSync(process.env.KELM, ['check', '-q', file]);
    if (check.status !== 0) continue;
    good++;
    const invalid = tokens.filter(function (t) { return t.scopes.some(function (s) { return s.startsWith('invalid'); }); });
    assert.deepEqual(invalid.map(function (t) { return t.line + ': ' + t.text; }), [], path.relative(SOURCE, file));
  }
  assert.ok(good >= 15, good + ' of the files are good module files');
});

// ---------------------------------------------------------------------------
// The extension

test('the VS Code extension: one language for *.module with its grammar and configuration', function () {
  const manifest = JSON.parse(fs.readFileSync(path.join(VSCODE, 'package.json'), 'utf8'));
  const [language] = manifest.contributes.languages;
  const [entry] = manifest.contributes.grammars;
  assert.deepEqual(language.extensions, ['.module']);
  assert.equal(entry.language, language.id);
  assert.equal(entry.scopeName, ROOT_SCOPE);
  assert.equal(JSON.parse(fs.readFileSync(path.join(VSCODE, entry.path), 'utf8')).scopeName, ROOT_SCOPE);
  const configuration = JSON.parse(fs.readFileSync(path.join(VSCODE, language.configuration), 'utf8'));
  assert.equal(configuration.comments.lineComment, '#');
  assert.deepEqual(configuration.brackets, [['{', '}'], ['(', ')']]);
});

// The lines of each block that spans lines, from a scan of the braces that
// skips strings and comments.
function blocks(text) {
  const found = [], open = [];
  text.split('\n').forEach(function (line, number) {
    let inString = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (inString) {
        if (c === '\\') i++;
        else if (c === '"') inString = false;
      } else if (c === '"') inString = true;
      else if (c === '#') break;
      else if (c === '{') open.push(number);
      else if (c === '}') {
        const start = open.pop();
        if (start !== number) found.push([start, number]);
      }
    }
  });
  return found.sort(function (a, b) { return a[0] - b[0]; });
}

// The regions VS Code folds with the configuration's markers: a start line
// opens one, an end line closes the innermost.
function markerRegions(text, markers) {
  const start = new RegExp(markers.start), end = new RegExp(markers.end);
  const found = [], open = [];
  text.split('\n').forEach(function (line, number) {
    if (end.test(line) && open.length > 0) found.push([open.pop(), number]);
    if (start.test(line)) open.push(number);
  });
  return found.sort(function (a, b) { return a[0] - b[0]; });
}

test('folding on braces: every block that spans lines of the examples folds', function () {
  const configuration = JSON.parse(fs.readFileSync(path.join(VSCODE, 'language-configuration.json'), 'utf8'));
  const files = moduleFiles().filter(function (f) { return /examples|binding|kelm_tools/.test(f); });
  assert.ok(files.length >= 5);
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    assert.deepEqual(markerRegions(text, configuration.folding.markers), blocks(text), path.relative(SOURCE, file));
  }
});
