// What the page tests share: the kelm program, fixture folders, Debian's
// Chromium driven by playwright-core, and the bytes of names shown as the
// page shows them.
//
// Environment (tests/html/CMakeLists.txt sets it): KELM, the program;
// KELM_SOURCE_DIR and KELM_BUILD_DIR; NODE_PATH, the build's node_modules;
// PYTHON3.  KELM_CHROMIUM names a browser other than the chromium on PATH.
// A browser or node_modules that cannot be found is installed by
// tools/bootstrap.sh, as every other dependency, and then looked for again.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const KELM = process.env.KELM;
const SOURCE = process.env.KELM_SOURCE_DIR;
const BUILD = process.env.KELM_BUILD_DIR;
const ARTIFACTS = path.join(BUILD, 'tests', 'html', 'artifacts');

function bootstrap(what) {
  process.stderr.write('No ' + what + ' found: running tools/bootstrap.sh\n');
  const run = childProcess.spawnSync('bash', [path.join(SOURCE, 'tools', 'bootstrap.sh'), BUILD],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  if (run.status !== 0) throw new Error('tools/bootstrap.sh failed while installing ' + what);
}

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) { /* not here */ }
  }
  return null;
}

function findChromium() {
  if (process.env.KELM_CHROMIUM) return process.env.KELM_CHROMIUM;
  return onPath('chromium') || onPath('chromium-browser');
}

function playwright() {
  try {
    return require('playwright-core');
  } catch (e) {
    bootstrap('playwright-core (node_modules of the build)');
    return require('playwright-core');
  }
}

// Chromium as the project runs it everywhere: no background traffic, a
// fresh profile (playwright makes one), and no sandbox only for root, who
// cannot start it otherwise.
async function launch() {
  let executable = findChromium();
  if (!executable) {
    bootstrap('chromium');
    executable = findChromium();
    if (!executable) throw new Error('chromium is still not on PATH after tools/bootstrap.sh');
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return playwright().chromium.launch({ executablePath: executable, args: args, headless: true });
}

// A page that records what the page itself reports: errors, dialogs,
// requests (there must be none beyond the file).
async function openPage(browser, file, options) {
  const page = await browser.newPage(Object.assign({ viewport: { width: 1280, height: 800 } }, options || {}));
  page.problems = [];
  page.requests = [];
  page.on('pageerror', function (error) { page.problems.push('page error: ' + error.message); });
  page.on('dialog', function (dialog) { page.problems.push('dialog: ' + dialog.message()); dialog.dismiss(); });
  page.on('console', function (message) {
    if (message.type() === 'error') page.problems.push('console error: ' + message.text());
  });
  page.on('request', function (request) { page.requests.push(request.url()); });
  const started = Date.now();
  await page.goto('file://' + file);
  await page.waitForSelector('html[data-ready="yes"]', { timeout: 120000 });
  page.openedAfterMs = Date.now() - started;
  return page;
}

function kelm(args, options) {
  const run = childProcess.spawnSync(KELM, args, Object.assign({ maxBuffer: 1 << 30 }, options || {}));
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
}

// Runs kelm and insists on the status.
function kelmOk(args, status, options) {
  const run = kelm(args, options);
  if (run.status !== (status === undefined ? 0 : status))
    throw new Error('kelm ' + args.join(' ') + ' exited ' + run.status + ': ' + run.stderr);
  return run;
}

function folder(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// The bytes of a name or value as the page shows them: valid UTF-8 as its
// characters, every other byte as \xHH.  Written here from the definition
// of UTF-8, not from the program's code, to check it.
function shownBytes(bytes) {
  let out = '';
  let i = 0;
  const continuation = function (k) { return i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80; };
  while (i < bytes.length) {
    const b = bytes[i];
    let length = 0;
    let cp = 0;
    if (b < 0x80) { length = 1; cp = b; }
    else if (b >= 0xc2 && b <= 0xdf && continuation(1)) { length = 2; cp = ((b & 0x1f) << 6) | (bytes[i + 1] & 0x3f); }
    else if (b >= 0xe0 && b <= 0xef && continuation(1) && continuation(2)) {
      cp = ((b & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f);
      if (cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff)) length = 3;
    } else if (b >= 0xf0 && b <= 0xf4 && continuation(1) && continuation(2) && continuation(3)) {
      cp = ((b & 0x07) << 18) | ((bytes[i + 1] & 0x3f) << 12) | ((bytes[i + 2] & 0x3f) << 6) | (bytes[i + 3] & 0x3f);
      if (cp >= 0x10000 && cp <= 0x10ffff) length = 4;
    }
    if (length === 0) {
      out += '\\x' + b.toString(16).padStart(2, '0');
      i += 1;
    } else {
      out += String.fromCodePoint(cp);
      i += length;
    }
  }
  return out;
}

// The lines of a Buffer, as Buffers.
function lines(buffer) {
  const out = [];
  let start = 0;
  for (let i = 0; i < buffer.length; i++) {
    if (buffer[i] === 10) {
      out.push(buffer.subarray(start, i));
      start = i + 1;
    }
  }
  if (start < buffer.length) out.push(buffer.subarray(start));
  return out;
}

// `kelm tree` of a file (with options, at a path): {name, path, depth} for each module, as bytes
// shown as the page shows them.  Fields are separated by two blanks (the
// fixtures have no name with two blanks in a row).
function outline(file, options, modulePath) {
  const run = kelmOk(['tree'].concat(options || [], [file], modulePath === undefined ? [] : ['--', modulePath]));
  return lines(run.stdout).map(function (line) {
    let indent = 0;
    while (line[indent] === 32) indent++;
    const text = shownBytes(line.subarray(indent));
    const fields = text.split('  ');
    return { name: fields[0], path: fields[1] === '(root)' ? '' : fields[1], depth: indent / 4 };
  });
}

module.exports = { KELM, SOURCE, BUILD, launch, openPage, kelm, kelmOk, folder, artifact, shownBytes, lines, outline };
