#!/usr/bin/env node
// How long a `kelm html` page takes to open in headless Chromium, and how
// large the files are, for benchmark geometries of growing size:
//
//   make bench-html                      (sizes 10^4, 10^5, 10^6)
//   node bench/html_pages.js BUILD_DIR [SIZE...]
//
// BUILD_DIR holds kelm (cli/kelm) and the tests' node_modules (node/);
// the geometries (bench/geometry.py, the nested and the flat shape) and
// pages go into BUILD_DIR/html-bench.  Each page is opened three times in
// a fresh page; the table gives the median of: writing the page (kelm
// html), opening it (navigation to the page's ready mark), the page's own
// script (reading the data, indexing it, building the first rows), and a
// search of every module name.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const build = path.resolve(process.argv[2] || 'build');
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [1e4, 1e5, 1e6];
const root = path.resolve(__dirname, '..');
const kelm = path.join(build, 'cli', 'kelm');
const { chromium } = require(path.join(build, 'node', 'node_modules', 'playwright-core'));
const data = path.join(build, 'html-bench');
fs.mkdirSync(data, { recursive: true });

function median(values) {
  const sorted = values.slice().sort(function (a, b) { return a - b; });
  return sorted[Math.floor(sorted.length / 2)];
}
function megabytes(bytes) { return (bytes / 1e6).toFixed(1) + ' MB'; }

function geometry(shape, size) {
  const file = path.join(data, shape + '-' + size + '.module');
  if (!fs.existsSync(file)) {
    childProcess.execFileSync(process.env.PYTHON3 || 'python3', ['-c',
      'import sys, geometry; open(sys.argv[1] + ".tmp", "w").write(geometry.module_text(geometry.' + shape +
      '(int(sys.argv[2])))); import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])', file, String(size)],
    { env: Object.assign({}, process.env, { PYTHONPATH: path.join(root, 'bench') }) });
  }
  return file;
}

async function main() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const executable = process.env.KELM_CHROMIUM || 'chromium';
  const browser = await chromium.launch({ executablePath: childProcess.execFileSync('bash', ['-c', 'command -v ' + executable]).toString().trim(), args: args });
  const rows = [];
  for (const shape of ['nested', 'flat']) {
    for (const size of sizes) {
      const source = geometry(shape, size);
      const page = path.join(data, shape + '-' + size + '.html');
      const writes = [];
      for (let r = 0; r < 3; r++) {
        const started = process.hrtime.bigint();
        childProcess.execFileSync(kelm, ['html', source, '-o', page]);
        writes.push(Number(process.hrtime.bigint() - started) / 1e6);
      }
      const opens = [], scripts = [], searches = [];
      for (let r = 0; r < 3; r++) {
        const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
        const started = Date.now();
        await tab.goto('file://' + page, { timeout: 300000 });
        await tab.waitForSelector('html[data-ready="yes"]', { timeout: 300000 });
        opens.push(Date.now() - started);
        scripts.push(await tab.evaluate(function () { return window.kelmPage.loadMs; }));
        await tab.fill('#search', 'sensor7');
        await tab.selectOption('#search-in', 'name');
        const searchStarted = Date.now();
        await tab.click('#search-go');
        await tab.waitForSelector('#results[data-done="yes"]', { timeout: 300000 });
        searches.push(Date.now() - searchStarted);
        await tab.close();
      }
      rows.push([shape, size.toLocaleString('en-US'), megabytes(fs.statSync(source).size), megabytes(fs.statSync(page).size),
        Math.round(median(writes)) + ' ms', Math.round(median(opens)) + ' ms', Math.round(median(scripts)) + ' ms',
        Math.round(median(searches)) + ' ms']);
      process.stderr.write(rows[rows.length - 1].join('  ') + '\n');
    }
  }
  await browser.close();
  const head = ['shape', 'modules', 'module file', 'page', 'kelm html', 'page open', 'page script', 'name search'];
  console.log('| ' + head.join(' | ') + ' |');
  console.log('|' + head.map(function () { return ' --- '; }).join('|') + '|');
  for (const row of rows) console.log('| ' + row.join(' | ') + ' |');
}

main().catch(function (error) { console.error(error); process.exit(1); });
