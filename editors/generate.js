#!/usr/bin/env node
// Makes the editor files of module files from the format's words:
//
//   node editors/generate.js WORDS.json [OUTPUT_FOLDER]
//
// WORDS.json is what tests/editors/format_words prints (the library's own
// lists of type keywords, keywords, units, constants and functions); the
// files go into OUTPUT_FOLDER, by default editors/ itself:
//   vscode/syntaxes/kelm-module.tmLanguage.json   the TextMate grammar
//   vim/syntax/kelm.vim                           the Vim syntax
// `cmake --build build --target editors` runs it; a test checks that the
// committed files are what it makes.
//
// Both files are lexical: each token is scoped on its own, so a file with
// a mistake in it is still shown token by token, and a byte that no rule
// takes is marked invalid.  A statement that a later version of the format
// adds is a word in the library's keyword list (and so in WORDS.json),
// optionally with a rule in `declarations` below for the name that follows
// it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const SCOPE = 'kelm-module';

const BARE = '[A-Za-z_][A-Za-z0-9_]*';
const QUOTED = String.raw`"(?:[^"\\]|\\.)*"`;
const NAME = '(?:' + BARE + '|' + QUOTED + ')';

// Keywords followed by a name, and the scope of that name.  The type
// keywords (all of them) are followed by a property's name.
const declarations = {
  module: { scope: 'entity.name.section.module', quoted: true },
  constant: { scope: 'variable.other.constant', quoted: false }
};

function scoped(name) { return name + '.' + SCOPE; }
function alternatives(words) {
  return '(?:' + words.slice().sort(function (a, b) { return b.length - a.length || (a < b ? -1 : 1); }).join('|') + ')';
}

function grammar(words) {
  const types = [];
  for (const t of words.types) {
    types.push(t.keyword);
    for (const alias of t.aliases) types.push(alias);
  }
  const nameParts = { patterns: [{ match: '"', name: scoped('punctuation.definition.string') }, { include: '#escapes' }] };
  const patterns = [
    { include: '#byte-order-mark' },
    { include: '#comment' },
    { include: '#property-declaration' }
  ];
  const repository = {
    'byte-order-mark': {
      patterns: [
        { match: String.raw`\A\x{FEFF}`, name: scoped('punctuation.whitespace.byte-order-mark') },
        { match: String.raw`\x{FEFF}`, name: scoped('invalid.illegal.byte-order-mark') }
      ]
    },
    comment: {
      match: '(#).*$',
      name: scoped('comment.line.number-sign'),
      captures: { 1: { name: scoped('punctuation.definition.comment') } }
    },
    escapes: {
      patterns: [
        { match: String.raw`\\x00`, name: scoped('invalid.illegal.escape') },
        { match: String.raw`\\(?:["\\ntr]|x[0-9A-Fa-f]{2})`, name: scoped('constant.character.escape') },
        { match: String.raw`\\.?`, name: scoped('invalid.illegal.escape') }
      ]
    },
    string: {
      begin: '"',
      beginCaptures: { 0: { name: scoped('punctuation.definition.string.begin') } },
      end: '(")|$',
      endCaptures: { 1: { name: scoped('punctuation.definition.string.end') } },
      name: scoped('string.quoted.double'),
      patterns: [{ include: '#escapes' }]
    },
    'property-declaration': {
      match: String.raw`\b(` + alternatives(types) + String.raw`)\b(?:\s+(` + NAME + '))?',
      captures: {
        1: { name: scoped('storage.type.property') },
        2: Object.assign({ name: scoped('variable.other.property') }, nameParts)
      }
    }
  };
  for (const keyword of words.keywords) {
    const key = keyword + '-statement';
    const declaration = declarations[keyword];
    if (declaration) {
      repository[key] = {
        match: String.raw`\b(` + keyword + String.raw`)\b(?:\s+(` + (declaration.quoted ? NAME : BARE) + '))?',
        captures: {
          1: { name: scoped('keyword.other.' + keyword) },
          2: Object.assign({ name: scoped(declaration.scope) }, declaration.quoted ? nameParts : {})
        }
      };
    } else {
      repository[key] = { match: String.raw`\b` + keyword + String.raw`\b`, name: scoped('keyword.other.' + keyword) };
    }
    patterns.push({ include: '#' + key });
  }
  Object.assign(repository, {
    literal: { match: String.raw`\b` + alternatives(words.literals) + String.raw`\b`, name: scoped('constant.language.boolean') },
    'number-word': { match: String.raw`\b` + alternatives(words.numbers) + String.raw`\b`, name: scoped('constant.language.number') },
    function: {
      match: String.raw`\b` + alternatives(words.functions) + String.raw`\b(?=\s*\()`,
      name: scoped('support.function.math')
    },
    'math-constant': { match: String.raw`\b` + alternatives(words.constants) + String.raw`\b`, name: scoped('support.constant.math') },
    unit: { match: String.raw`\b` + alternatives(words.units) + String.raw`\b`, name: scoped('support.constant.unit') },
    number: {
      match: String.raw`(?<![\w.])(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?(?![\w.])`,
      name: scoped('constant.numeric.decimal')
    },
    'bad-number': { match: String.raw`(?<![\w.])(?:[0-9]|\.[0-9])[\w.]*`, name: scoped('invalid.illegal.number') },
    identifier: { match: BARE, name: scoped('variable.other.name') },
    operator: { match: String.raw`\*\*|[-+*/^]`, name: scoped('keyword.operator.arithmetic') },
    assignment: { match: '=', name: scoped('keyword.operator.assignment') },
    punctuation: {
      patterns: [
        { match: String.raw`\{`, name: scoped('punctuation.section.block.begin') },
        { match: String.raw`\}`, name: scoped('punctuation.section.block.end') },
        { match: String.raw`\(`, name: scoped('punctuation.section.parens.begin') },
        { match: String.raw`\)`, name: scoped('punctuation.section.parens.end') },
        { match: ',', name: scoped('punctuation.separator.comma') }
      ]
    },
    'stray-character': { match: String.raw`\S`, name: scoped('invalid.illegal.character') }
  });
  for (const key of ['string', 'literal', 'number-word', 'function', 'math-constant', 'unit', 'number', 'bad-number',
    'identifier', 'operator', 'assignment', 'punctuation', 'stray-character']) patterns.push({ include: '#' + key });
  return {
    name: 'Kelm module file',
    comment: 'Made by editors/generate.js from the words of the library (tests/editors/format_words); do not edit.',
    scopeName: 'source.' + SCOPE,
    fileTypes: ['module'],
    patterns: patterns,
    repository: repository
  };
}

// Vim: keywords for the fixed words, matches for the rest.  A name after a
// type keyword, `module` or `constant` is a nextgroup, which Vim tries
// before its keywords: `int module = 1` names a property `module`.
function vim(words) {
  const types = [];
  for (const t of words.types) {
    types.push(t.keyword);
    for (const alias of t.aliases) types.push(alias);
  }
  const lines = [];
  const wrap = function (prefix, list) {
    let line = prefix;
    for (const word of list) {
      if (line.length + word.length + 1 > 100) {
        lines.push(line);
        line = prefix;
      }
      line += ' ' + word;
    }
    lines.push(line);
  };
  const vimName = String.raw`\h\w*`;
  const vimQuoted = String.raw`"\([^"\\]\|\\.\)*"`;
  lines.push('" Vim syntax file');
  lines.push('" Language:    kelm module files (*.module)');
  lines.push('" Made by editors/generate.js from the words of the library; do not edit.');
  lines.push('if exists("b:current_syntax")');
  lines.push('  finish');
  lines.push('endif');
  lines.push('');
  lines.push('syn case match');
  lines.push('" Defined first, so that every other item wins over it.');
  lines.push(String.raw`syn match kelmError /\S/`);
  lines.push(String.raw`syn match kelmIdentifier /\<\h\w*\>/`);
  lines.push(String.raw`syn match kelmBadNumber /\%(\w\|\.\)\@<!\%(\d\|\.\d\)\%(\w\|\.\)*/`);
  lines.push(String.raw`syn match kelmNumber /\%(\w\|\.\)\@<!\%(\d\+\%(\.\d*\)\=\|\.\d\+\)\%([eE][+-]\=\d\+\)\=\%(\w\|\.\)\@!/`);
  lines.push(String.raw`syn match kelmOperator /\*\*\|[-+*\/^]/`);
  lines.push(String.raw`syn match kelmAssignment /=/`);
  lines.push(String.raw`syn match kelmDelimiter /[{}(),]/`);
  lines.push(String.raw`syn match kelmFunction /\<\%(` + words.functions.join(String.raw`\|`) + String.raw`\)\>\ze\s*(/`);
  lines.push(String.raw`syn match kelmEscape /\\\%(["\\ntr]\|x\x\x\)/ contained`);
  lines.push(String.raw`syn match kelmBadEscape /\\\%(x00\|[^"\\ntrx]\|x\x\@!\|x\x\x\@!\|$\)/ contained`);
  lines.push(String.raw`syn region kelmString start=/"/ skip=/\\\\\|\\"/ end=/"/ end=/$/ oneline contains=kelmEscape,kelmBadEscape`);
  lines.push(String.raw`syn match kelmByteOrderMark /\%^\%uFEFF/`);
  lines.push(String.raw`syn match kelmComment /#.*$/ contains=@Spell`);
  wrap('syn keyword kelmBoolean', words.literals);
  wrap('syn keyword kelmSpecialNumber', words.numbers);
  wrap('syn keyword kelmMathConstant', words.constants);
  wrap('syn keyword kelmUnit', words.units);
  wrap('syn keyword kelmType nextgroup=kelmPropertyName skipwhite', types);
  for (const keyword of words.keywords) {
    const declaration = declarations[keyword];
    if (!declaration) {
      lines.push('syn keyword kelmStatement ' + keyword);
      continue;
    }
    const group = declaration.scope.startsWith('entity') ? 'kelmModuleName' : 'kelmConstantName';
    lines.push('syn keyword kelmStatement ' + keyword + ' nextgroup=' + group + ' skipwhite');
  }
  for (const group of ['kelmPropertyName', 'kelmModuleName']) {
    lines.push('syn match ' + group + ' /' + vimName + '/ contained');
    lines.push('syn match ' + group + ' /' + vimQuoted + '/ contained contains=kelmEscape,kelmBadEscape');
  }
  lines.push('syn match kelmConstantName /' + vimName + '/ contained');
  lines.push('');
  const links = [
    ['kelmError', 'Error'], ['kelmBadNumber', 'Error'], ['kelmBadEscape', 'Error'], ['kelmByteOrderMark', 'Ignore'],
    ['kelmComment', 'Comment'], ['kelmString', 'String'], ['kelmEscape', 'SpecialChar'], ['kelmNumber', 'Number'],
    ['kelmSpecialNumber', 'Float'], ['kelmBoolean', 'Boolean'], ['kelmUnit', 'Constant'],
    ['kelmMathConstant', 'Constant'], ['kelmFunction', 'Function'], ['kelmType', 'Type'],
    ['kelmStatement', 'Statement'], ['kelmModuleName', 'Structure'], ['kelmPropertyName', 'Identifier'],
    ['kelmConstantName', 'Identifier'], ['kelmIdentifier', 'Normal'], ['kelmOperator', 'Operator'],
    ['kelmAssignment', 'Operator'], ['kelmDelimiter', 'Delimiter']
  ];
  for (const [group, target] of links) lines.push('hi def link ' + group + ' ' + target);
  lines.push('');
  lines.push('let b:current_syntax = "kelm"');
  return lines.join('\n') + '\n';
}

function main() {
  const wordsFile = process.argv[2];
  if (!wordsFile) {
    process.stderr.write('usage: node editors/generate.js WORDS.json [OUTPUT_FOLDER]\n');
    process.exit(2);
  }
  const words = JSON.parse(fs.readFileSync(wordsFile, 'utf8'));
  const out = process.argv[3] || __dirname;
  const files = {
    'vscode/syntaxes/kelm-module.tmLanguage.json': JSON.stringify(grammar(words), null, 2) + '\n',
    'vim/syntax/kelm.vim': vim(words)
  };
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(out, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
}

if (require.main === module) main();
module.exports = { grammar, vim };
