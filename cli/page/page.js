// The page of `kelm html`.  The tree comes as JSON (cli/HtmlView.cpp
// describes its layout); the DOM is built only for what is opened, so a
// page of a million modules costs at load time little more than reading
// its data.  Everything shown is put in as text (textContent), never as
// markup.
(function () {
  'use strict';

  const started = performance.now();
  const D = JSON.parse(document.getElementById('kelm-data').textContent);
  const S = D.strings, N = D.names, R = D.records, LAYOUTS = D.layouts, TYPES = D.types;
  const comparing = D.mode === 'diff';
  const n = D.written;
  const STRIDE = comparing ? 3 : 2;       // a layout's entry: type, name[, status]
  const HEAD = comparing ? 4 : 3;         // a record's head: name, daughters[, status], layout
  const PAGE = 200;                       // daughters shown at a time
  const MAX_RESULTS = 1000;               // results listed at a time
  const MODULE_STATUS = ['same', 'added', 'removed', 'inside-added', 'inside-removed'];
  const PROPERTY_STATUS = ['same', 'added', 'removed', 'changed'];
  const MARKS = { added: '+', removed: '\u2212', changed: '~' };
  const BOOL = TYPES.indexOf('bool'), STRING = TYPES.indexOf('string'), DOUBLE = TYPES.indexOf('double'),
    INT = TYPES.indexOf('int');

  // ---------------------------------------------------------------------
  // The records, indexed

  const valuesOfLayout = LAYOUTS.map(function (layout) {
    let count = 0;
    for (let k = 0; k < layout.length; k += STRIDE) count += comparing && layout[k + 2] === 3 ? 2 : 1;
    return count;
  });
  const changesOfLayout = LAYOUTS.map(function (layout) {
    const seen = [0, 0, 0, 0];
    for (let k = 0; k < layout.length; k += STRIDE) seen[comparing ? layout[k + 2] : 0]++;
    return seen;
  });
  const offset = new Uint32Array(n);      // where each record starts
  const parent = new Int32Array(n);       // -1 for the first
  const end = new Uint32Array(n);         // one past the last record of its subtree
  const depth = new Uint16Array(n);       // below the first record
  let propertyTotal = 0;
  {
    const open = new Int32Array(1024), left = new Float64Array(1024);
    let stackOpen = open, stackLeft = left, top = 0, at = 0, strings = 0;
    // A reference to a string is 0 for the next one not referred to
    // before, otherwise its number + 1: made plain numbers here.
    const resolve = function (k) { R[k] = R[k] === 0 ? strings++ : R[k] - 1; };
    for (let i = 0; i < n; i++) {
      offset[i] = at;
      const daughters = R[at + 1], layout = R[at + HEAD - 1];
      resolve(at);
      for (let k = at + HEAD, stop = at + HEAD + valuesOfLayout[layout]; k < stop; k++) resolve(k);
      at += HEAD + valuesOfLayout[layout];
      propertyTotal += LAYOUTS[layout].length / STRIDE;
      if (top > 0) {
        parent[i] = stackOpen[top - 1];
        depth[i] = top;
        stackLeft[top - 1]--;
      } else {
        parent[i] = -1;
      }
      if (daughters > 0) {
        if (top === stackOpen.length) {
          const grownOpen = new Int32Array(top * 2), grownLeft = new Float64Array(top * 2);
          grownOpen.set(stackOpen);
          grownLeft.set(stackLeft);
          stackOpen = grownOpen;
          stackLeft = grownLeft;
        }
        stackOpen[top] = i;
        stackLeft[top] = daughters;
        top++;
      } else {
        end[i] = i + 1;
        while (top > 0 && stackLeft[top - 1] === 0) end[stackOpen[--top]] = i + 1;
      }
    }
  }
  const cuts = new Map();                 // record: [daughters, modules, differences] not written
  let leftOut = 0;
  for (const cut of D.cuts) {
    cuts.set(cut[0], cut.slice(1));
    leftOut += cut[2];
  }

  function nameOf(i) { return S[R[offset[i]]]; }
  function daughterCount(i) { return R[offset[i] + 1]; }
  function layoutOf(i) { return R[offset[i] + HEAD - 1]; }
  function moduleStatus(i) { return comparing ? MODULE_STATUS[R[offset[i] + 2]] : 'same'; }
  function listedStatus(i) {
    // What the node shows: added, removed, changed (its own properties,
    // or the roots' names) or nothing.
    const status = moduleStatus(i);
    if (status === 'added' || status === 'removed') return status;
    if (status !== 'same') return '';
    const changes = changesOfLayout[layoutOf(i)];
    if (changes[1] + changes[2] + changes[3] > 0) return 'changed';
    if (i === 0 && D.rootNames) return 'changed';
    return '';
  }

  // Whether the subtree holds a difference, written or not.
  const changedBelow = new Uint8Array(n);
  if (comparing) {
    for (let i = n - 1; i >= 0; i--) {
      const cut = cuts.get(i);
      if (listedStatus(i) !== '' || (cut && cut[2] > 0)) changedBelow[i] = 1;
      if (changedBelow[i] && parent[i] >= 0) changedBelow[parent[i]] = 1;
    }
  }

  // ---------------------------------------------------------------------
  // Names, paths and texts

  // Each record's step index, which a path writes as [k]; -1 until its
  // parent's daughters are counted.  Typed arrays rather than maps: a
  // module may have a million daughters.
  const stepIndex = new Int32Array(n).fill(-1);
  const namesakesOf = new Int32Array(S.length).fill(-1);  // the parent whose daughters a name's count is of
  const namesakes = new Int32Array(S.length);

  function indexDaughters(i) {
    for (let j = i + 1, left = daughterCount(i); left > 0; left--, j = end[j]) {
      const name = R[offset[j]];
      if (namesakesOf[name] !== i) {
        namesakesOf[name] = i;
        namesakes[name] = 0;
      }
      stepIndex[j] = namesakes[name]++;
    }
  }
  function indexOf(i) {
    if (i === 0) return 0;
    if (stepIndex[i] < 0) indexDaughters(parent[i]);
    return stepIndex[i];
  }
  function stepOf(i, k) { return nameOf(i) + (k > 0 ? '[' + k + ']' : ''); }
  function pathOf(i) {
    const steps = [];
    for (let x = i; x > 0; x = parent[x]) steps.push(stepOf(x, indexOf(x)));
    if (D.path !== '') steps.push(D.path);
    return steps.reverse().join('/');
  }
  function shownPath(path) { return path === '' ? '(root)' : path; }

  function hex2(c) { return (c < 16 ? '0' : '') + c.toString(16); }

  // A byte outside valid UTF-8 comes as the lone surrogate U+DC00 + byte.
  function strayByte(c) { return c >= 0xdc80 && c <= 0xdcff ? c - 0xdc00 : -1; }

  // A stored text as a quoted string of module files.
  function quoted(text) {
    let out = '"';
    for (const ch of text) {
      const c = ch.codePointAt(0), stray = strayByte(c);
      if (ch === '"') out += '\\"';
      else if (ch === '\\') out += '\\\\';
      else if (c === 10) out += '\\n';
      else if (c === 9) out += '\\t';
      else if (c === 13) out += '\\r';
      else if (c < 0x20 || c === 0x7f) out += '\\x' + hex2(c);
      else if (stray >= 0) out += '\\x' + hex2(stray);
      else out += ch;
    }
    return out + '"';
  }

  // A stored text as it is, with the bytes that would not show (control
  // bytes, bytes outside UTF-8) as marked escapes.
  function appendText(into, text) {
    if (text === '') {
      into.appendChild(element('span', 'empty-text', 'empty'));
      return;
    }
    let plain = '';
    for (const ch of text) {
      const c = ch.codePointAt(0), stray = strayByte(c);
      let escape = null;
      if (c === 10) escape = '\\n';
      else if (c === 9) escape = '\\t';
      else if (c === 13) escape = '\\r';
      else if (c < 0x20 || c === 0x7f) escape = '\\x' + hex2(c);
      else if (stray >= 0) escape = '\\x' + hex2(stray);
      if (escape === null) {
        plain += ch;
        continue;
      }
      if (plain !== '') into.appendChild(document.createTextNode(plain));
      plain = '';
      into.appendChild(element('span', 'esc', escape));
    }
    if (plain !== '') into.appendChild(document.createTextNode(plain));
  }

  function numberText(text) {
    const t = text.replace(/^\+/, '');
    if (t === 'inf') return 'inf';
    if (t === '-inf') return '-inf';
    if (t === 'nan' || t === '-nan') return 'nan';
    const x = Number(t);
    if (Number.isNaN(x)) return null;
    return Object.is(x, -0) ? '-0' : String(x);
  }

  // The value a getter gives for a stored text, as the page shows it: a
  // number at the fewest digits that give the same double back.
  function valueText(type, text) {
    if (type === BOOL) return text === '1' ? 'true' : text === '0' ? 'false' : null;
    if (type === STRING) return quoted(text);
    if (type === INT) {
      const x = Number(text.replace(/^\+/, ''));
      return Number.isInteger(x) ? String(x === 0 ? 0 : x) : null;
    }
    if (type === DOUBLE) return numberText(text);
    const parts = /^\(([^,]*),([^,]*),([^,]*)\)$/.exec(text);
    if (!parts) return null;
    const xyz = parts.slice(1).map(numberText);
    return xyz.indexOf(null) >= 0 ? null : '(' + xyz.join(', ') + ')';
  }

  // The properties of a record: {type, name, status, text, old}.
  function propertiesOf(i) {
    const layout = LAYOUTS[layoutOf(i)];
    const properties = [];
    let at = offset[i] + HEAD;
    for (let k = 0; k < layout.length; k += STRIDE) {
      const status = comparing ? layout[k + 2] : 0;
      const property = { type: layout[k], name: N[layout[k + 1]], status: PROPERTY_STATUS[status], text: null, old: null };
      if (status === 3) property.old = S[R[at++]];
      property.text = S[R[at++]];
      properties.push(property);
    }
    return properties;
  }

  // ---------------------------------------------------------------------
  // DOM helpers

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(text, onClick) {
    const b = element('button', '', text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }
  function counted(count, one, many) { return count.toLocaleString('en-US') + ' ' + (count === 1 ? one : many); }

  // ---------------------------------------------------------------------
  // The header

  const fileList = D.files.map(function (f) { return quotedIfNeeded(f); });
  function quotedIfNeeded(text) {
    for (const ch of text) if (strayByte(ch.codePointAt(0)) >= 0 || ch.codePointAt(0) < 0x20) return quoted(text);
    return text;
  }
  document.title = 'kelm html: ' + fileList.join(' \u2192 ');
  document.getElementById('title').textContent = comparing ? fileList[0] + ' \u2192 ' + fileList[1] : fileList[0];
  {
    const summary = comparing
      ? counted(n, 'module', 'modules') + ' in the two trees together, ' + counted(propertyTotal, 'property', 'properties')
      : counted(n, 'module', 'modules') + ', ' + counted(propertyTotal, 'property', 'properties');
    document.getElementById('summary').textContent = summary + ' written \u00b7 kelm ' + D.kelm;
  }

  const KIND_WORDS = {
    'root-renamed': ['root renamed', 'roots renamed'],
    'property-added': ['property added', 'properties added'],
    'property-removed': ['property removed', 'properties removed'],
    'property-changed': ['property changed', 'properties changed'],
    'module-added': ['module added', 'modules added'],
    'module-removed': ['module removed', 'modules removed']
  };
  if (comparing) {
    const box = document.getElementById('counts');
    box.hidden = false;
    const total = D.counts.reduce(function (a, b) { return a + b; }, 0);
    box.appendChild(element('span', 'count-total', total === 0 ? 'No differences' : counted(total, 'difference', 'differences') + ':'));
    D.kinds.forEach(function (kind, k) {
      const count = D.counts[k];
      const badge = button(counted(count, KIND_WORDS[kind][0], KIND_WORDS[kind][1]), function () {
        if (count > 0) listKind(kind);
      });
      badge.className = 'count-kind' + (count === 0 ? ' none' : '');
      // Two roots are renamed or not: a count of none says nothing.
      if (kind === 'root-renamed' && count === 0) badge.hidden = true;
      badge.dataset.change = kind;
      badge.dataset.count = String(count);
      box.appendChild(badge);
    });
    document.getElementById('changed-only-label').hidden = false;
  }

  {
    const notes = document.getElementById('notes');
    const note = function (text) { notes.appendChild(element('div', 'note', text)); };
    if (D.path !== '') {
      const totals = D.total.map(function (t) { return t.toLocaleString('en-US'); });
      note('Only the module at ' + D.path + ' and what is below it are written (--path): ' +
           counted(n, 'module', 'modules') + (comparing
             ? ' of the ' + totals[0] + ' in ' + fileList[0] + ' and the ' + totals[1] + ' in ' + fileList[1] + '.'
             : ' of the ' + totals[0] + ' in ' + fileList[0] + '.'));
    }
    if (D.cuts.length > 0) {
      let differences = 0;
      for (const cut of D.cuts) differences += cut[3];
      note((D.depth === 0 ? 'Only ' + shownPath(D.path) + ' itself is written'
        : 'Only ' + D.depth + (D.depth === 1 ? ' level' : ' levels') + ' below ' + shownPath(D.path) + ' are written') +
           ' (--depth ' + D.depth + '): ' + counted(leftOut, 'module', 'modules') + ' below ' +
           counted(D.cuts.length, 'module', 'modules') + ' marked \u22ef are left out' +
           (comparing ? ', with ' + counted(differences, 'difference', 'differences') + ' among them' : '') + '.');
    }
  }

  // ---------------------------------------------------------------------
  // The tree

  const tree = document.getElementById('tree');
  const elementOf = new Map();            // record: its node element, while it is in the DOM
  const expanded = new Set();             // records whose daughters are open
  const openRuns = new Set();             // first records of open runs of namesakes
  let changedOnly = false;
  let selected = -1;

  function shown(i) { return !changedOnly || changedBelow[i] === 1; }

  // The daughters as they are listed: a module, or a run of two or more
  // consecutive namesakes, folded.
  function itemsOf(i) {
    const visible = [];
    for (let j = i + 1, left = daughterCount(i); left > 0; left--, j = end[j]) if (shown(j)) visible.push(j);
    const items = [];
    for (let a = 0; a < visible.length;) {
      let b = a + 1;
      const name = R[offset[visible[a]]];
      while (b < visible.length && R[offset[visible[b]]] === name) b++;
      if (b - a >= 2) items.push({ run: visible.slice(a, b) });
      else items.push({ node: visible[a] });
      a = b;
    }
    return items;
  }

  // A list that shows PAGE entries at a time, with a button for more.
  function pagedList(container, entries, build) {
    const list = { container: container, entries: entries, build: build, shown: 0, more: null };
    showMore(list, PAGE);
    return list;
  }
  function showMore(list, count) {
    const stop = Math.min(list.entries.length, list.shown + count);
    const fragment = document.createDocumentFragment();
    for (let k = list.shown; k < stop; k++) fragment.appendChild(list.build(list.entries[k]));
    if (list.more) list.more.remove();
    list.more = null;
    list.container.appendChild(fragment);
    list.shown = stop;
    const left = list.entries.length - stop;
    if (left > 0) {
      const more = element('div', 'more');
      more.appendChild(button('Show ' + Math.min(left, PAGE).toLocaleString('en-US') + ' more', function () { showMore(list, PAGE); }));
      more.appendChild(document.createTextNode(' ' + left.toLocaleString('en-US') + ' not shown'));
      list.container.appendChild(more);
      list.more = more;
    }
  }
  // Shows entries up to the one that `has` picks; returns its position.
  function showUpTo(list, has) {
    const at = list.entries.findIndex(has);
    if (at >= list.shown) showMore(list, at + 1 - list.shown);
    return at;
  }

  function nodeElement(i) {
    const node = element('div', 'node');
    node.dataset.i = String(i);
    const status = moduleStatus(i), listed = listedStatus(i);
    node.dataset.status = listed === 'changed' ? 'changed' : status;
    const row = element('div', 'row');
    row.setAttribute('role', 'treeitem');
    const hasBelow = daughterCount(i) > 0 || cuts.has(i);
    row.appendChild(element('span', 'toggle', hasBelow ? '\u25b8' : ''));
    if (i === 0 && D.rootNames) {
      row.appendChild(element('span', 'name', D.rootNames[0] + ' \u2192 ' + D.rootNames[1]));
    } else {
      row.appendChild(element('span', 'name', nameOf(i)));
      const k = i === 0 ? 0 : indexOf(i);
      if (k > 0) row.appendChild(element('span', 'index', '[' + k + ']'));
    }
    if (listed !== '') row.appendChild(element('span', 'mark', MARKS[listed]));
    const count = daughterCount(i);
    if (count > 0) row.appendChild(element('span', 'daughters', count.toLocaleString('en-US')));
    if (cuts.has(i)) row.appendChild(element('span', 'daughters', '\u22ef ' + cuts.get(i)[0].toLocaleString('en-US')));
    if (comparing && listed === '' && changedBelow[i] && (status === 'same')) row.appendChild(element('span', 'below', '\u25cf changes below'));
    if (i === selected) row.classList.add('selected');
    node.appendChild(row);
    elementOf.set(i, node);
    if (expanded.has(i)) openNode(i, node);
    return node;
  }

  function runElement(members) {
    const run = element('div', 'run');
    run.dataset.first = String(members[0]);
    const row = element('div', 'row');
    row.appendChild(element('span', 'toggle', '\u25b8'));
    row.appendChild(element('span', 'name', nameOf(members[0])));
    row.appendChild(element('span', 'times', '\u00d7' + members.length.toLocaleString('en-US')));
    if (comparing && members.some(function (j) { return changedBelow[j]; }))
      row.appendChild(element('span', 'below', '\u25cf changes'));
    run.appendChild(row);
    run.members = members;
    if (openRuns.has(members[0])) openRun(run);
    return run;
  }

  function openNode(i, node) {
    node = node || elementOf.get(i);
    expanded.add(i);
    node.firstChild.firstChild.textContent = '\u25be';
    node.firstChild.setAttribute('aria-expanded', 'true');
    let kids = node.kids;
    if (!kids) {
      kids = element('div', 'kids');
      node.appendChild(kids);
      node.kids = kids;
      const cut = cuts.get(i);
      if (cut) {
        kids.appendChild(element('div', 'cut-note', counted(cut[0], 'daughter', 'daughters') + ' with ' +
          counted(cut[1], 'module', 'modules') + ' in all not written (--depth ' + D.depth + ')' +
          (comparing ? '; ' + counted(cut[2], 'difference', 'differences') + ' among them' : '')));
      }
      node.list = pagedList(kids, itemsOf(i), function (item) {
        return item.run ? runElement(item.run) : nodeElement(item.node);
      });
    }
    kids.hidden = false;
  }
  function closeNode(i) {
    const node = elementOf.get(i);
    expanded.delete(i);
    node.firstChild.firstChild.textContent = '\u25b8';
    node.firstChild.setAttribute('aria-expanded', 'false');
    if (node.kids) node.kids.hidden = true;
  }
  function openRun(run) {
    openRuns.add(run.members[0]);
    run.firstChild.firstChild.textContent = '\u25be';
    if (!run.kids) {
      run.kids = element('div', 'kids');
      run.appendChild(run.kids);
      run.list = pagedList(run.kids, run.members, nodeElement);
    }
    run.kids.hidden = false;
  }
  function closeRun(run) {
    openRuns.delete(run.members[0]);
    run.firstChild.firstChild.textContent = '\u25b8';
    run.kids.hidden = true;
  }

  function render() {
    elementOf.clear();
    tree.textContent = '';
    tree.appendChild(nodeElement(0));
  }

  tree.addEventListener('click', function (event) {
    const row = event.target.closest('.row');
    if (!row) return;
    const holder = row.parentNode;
    const onToggle = event.target.classList.contains('toggle');
    if (holder.classList.contains('run')) {
      if (openRuns.has(holder.members[0]) && holder.kids && !holder.kids.hidden) closeRun(holder); else openRun(holder);
      return;
    }
    const i = Number(holder.dataset.i);
    if (onToggle) {
      if (expanded.has(i) && holder.kids && !holder.kids.hidden) closeNode(i); else if (daughterCount(i) > 0 || cuts.has(i)) openNode(i);
      return;
    }
    select(i);
  });
  tree.addEventListener('dblclick', function (event) {
    const row = event.target.closest('.node > .row');
    if (!row) return;
    const i = Number(row.parentNode.dataset.i);
    if (expanded.has(i)) closeNode(i); else if (daughterCount(i) > 0 || cuts.has(i)) openNode(i);
  });

  // The keyboard: up and down move through the rows shown, right opens,
  // left closes or goes up to the module above.
  tree.tabIndex = 0;
  tree.addEventListener('keydown', function (event) {
    if (selected < 0 || !elementOf.has(selected)) return;
    const node = elementOf.get(selected);
    let next = -1;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const rows = Array.from(tree.querySelectorAll('.node > .row')).filter(function (r) { return r.offsetParent !== null; });
      const at = rows.indexOf(node.firstChild) + (event.key === 'ArrowDown' ? 1 : -1);
      if (at >= 0 && at < rows.length) next = Number(rows[at].parentNode.dataset.i);
    } else if (event.key === 'ArrowRight') {
      if (daughterCount(selected) > 0 || cuts.has(selected)) openNode(selected);
    } else if (event.key === 'ArrowLeft') {
      if (expanded.has(selected) && node.kids && !node.kids.hidden) closeNode(selected);
      else if (parent[selected] >= 0) next = parent[selected];
    } else {
      return;
    }
    event.preventDefault();
    if (next >= 0) {
      select(next);
      elementOf.get(next).firstChild.scrollIntoView({ block: 'nearest' });
    }
  });

  // Opens the way to record i and selects it.
  function reveal(i) {
    if (!shown(i)) setChangedOnly(false);
    const chain = [];
    for (let x = i; x >= 0; x = parent[x]) chain.push(x);
    chain.reverse();
    for (let c = 0; c + 1 < chain.length; c++) {
      const p = chain[c], next = chain[c + 1];
      if (!expanded.has(p) || elementOf.get(p).kids.hidden) openNode(p);
      const list = elementOf.get(p).list;
      const at = showUpTo(list, function (item) { return item.node === next || (item.run && item.run.indexOf(next) >= 0); });
      const item = list.entries[at];
      if (item.run) {
        const run = list.container.querySelector(':scope > .run[data-first="' + item.run[0] + '"]');
        openRun(run);
        showUpTo(run.list, function (j) { return j === next; });
      }
    }
    select(i);
    elementOf.get(i).firstChild.scrollIntoView({ block: 'center' });
  }

  function setChangedOnly(on) {
    changedOnly = on;
    document.getElementById('changed-only').checked = on;
    render();
  }
  document.getElementById('changed-only').addEventListener('change', function (event) {
    setChangedOnly(event.target.checked);
  });

  // ---------------------------------------------------------------------
  // The selected module

  function shellWord(text) {
    return /^[A-Za-z0-9_.\/-]+$/.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
  }

  function copyText(text, which) {
    const label = which.textContent;
    const done = function () {
      which.textContent = 'Copied';
      setTimeout(function () { which.textContent = label; }, 1200);
    };
    const fallback = function () {
      const area = element('textarea');
      area.value = text;
      document.body.appendChild(area);
      area.select();
      try { document.execCommand('copy'); done(); } finally { area.remove(); }
    };
    if (navigator.clipboard && window.isSecureContext) navigator.clipboard.writeText(text).then(done, fallback);
    else fallback();
  }

  function select(i) {
    if (selected >= 0 && elementOf.has(selected)) elementOf.get(selected).firstChild.classList.remove('selected');
    selected = i;
    if (elementOf.has(i)) elementOf.get(i).firstChild.classList.add('selected');
    const details = document.getElementById('details');
    details.textContent = '';
    details.dataset.i = String(i);
    const status = moduleStatus(i), listed = listedStatus(i);
    details.appendChild(element('h2', '', i === 0 && D.rootNames ? D.rootNames[0] + ' \u2192 ' + D.rootNames[1] : nameOf(i)));
    const path = pathOf(i);
    const line = element('div', 'path-line');
    line.appendChild(element('span', '', 'Path'));
    const code = element('code', 'path', shownPath(path));
    line.appendChild(code);
    const copyPath = button('Copy path', function () { copyText(path, copyPath); });
    copyPath.id = 'copy-path';
    line.appendChild(copyPath);
    const file = D.files[comparing && (status === 'removed' || status === 'inside-removed') ? 0 : D.files.length - 1];
    const command = 'kelm get ' + shellWord(file) + ' ' + (path === '' ? "''" : shellWord(path));
    const copyCommand = button('Copy kelm get command', function () { copyText(command, copyCommand); });
    copyCommand.id = 'copy-command';
    line.appendChild(copyCommand);
    details.appendChild(line);
    if (comparing) {
      const words = {
        added: 'Added: only ' + fileList[1] + ' has this module.',
        removed: 'Removed: only ' + fileList[0] + ' has this module.',
        'inside-added': 'Inside an added module.',
        'inside-removed': 'Inside a removed module.'
      };
      let text = words[status] || (listed === 'changed' ? 'Changed.' : changedBelow[i] ? 'Unchanged; changes below.' : 'Unchanged.');
      if (i === 0 && D.rootNames) text = 'The roots\u2019 names differ: ' + D.rootNames[0] + ' \u2192 ' + D.rootNames[1] + '.';
      const kind = status === 'inside-added' ? 'added' : status === 'inside-removed' ? 'removed' : listed;
      details.appendChild(element('div', 'status-line ' + kind, text));
    }
    const properties = propertiesOf(i);
    const cut = cuts.get(i);
    details.appendChild(element('div', 'facts', counted(properties.length, 'property', 'properties') + ', ' +
      counted(cut ? cut[0] : daughterCount(i), 'daughter', 'daughters') + (cut ? ' (not written)' : '')));
    if (properties.length === 0) return;
    const table = element('table', 'props');
    const head = element('tr');
    if (comparing) head.appendChild(element('th', '', ''));
    for (const title of ['type', 'name', 'stored text', 'value']) head.appendChild(element('th', '', title));
    table.appendChild(element('thead')).appendChild(head);
    const body = table.appendChild(element('tbody'));
    for (const p of properties) {
      const row = element('tr', p.status);
      row.dataset.status = p.status;
      if (comparing) row.appendChild(element('td', 'mark', MARKS[p.status] || ''));
      row.appendChild(element('td', 'type', TYPES[p.type]));
      row.appendChild(element('td', 'name', p.name));
      const stored = element('td', 'stored'), value = element('td', 'value');
      const valueOf = function (text) {
        const v = valueText(p.type, text);
        return v === null ? 'not ' + (p.type === INT ? 'an ' : 'a ') + TYPES[p.type] : v;
      };
      if (p.status === 'changed') {
        appendText(stored.appendChild(element('del')), p.old);
        stored.appendChild(element('span', 'arrow', '\u2192'));
        appendText(stored.appendChild(element('ins')), p.text);
        value.appendChild(element('del', '', valueOf(p.old)));
        value.appendChild(element('span', 'arrow', '\u2192'));
        value.appendChild(element('ins', '', valueOf(p.text)));
      } else {
        appendText(stored, p.text);
        value.textContent = valueOf(p.text);
      }
      row.appendChild(stored);
      row.appendChild(value);
      body.appendChild(row);
    }
    details.appendChild(table);
  }

  // ---------------------------------------------------------------------
  // Search, and lists of differences

  const results = document.getElementById('results');
  let queryNumber = 0;

  // Walks every record in document order, a slice at a time so the page
  // stays live, and lists those for which test(i, path) gives a reason.
  function runQuery(title, test, wantsPath) {
    const number = ++queryNumber;
    const found = [];
    let count = 0;
    results.hidden = false;
    results.textContent = '';
    const head = element('div', 'results-head');
    const heading = element('span', '', title + ': searching\u2026');
    head.appendChild(heading);
    head.appendChild(button('Close', function () { queryNumber++; results.hidden = true; }));
    results.appendChild(head);
    const list = element('ol');
    results.appendChild(list);
    // The path of the records open along the walk, by depth.
    const paths = [];
    let i = 0;
    const step = function () {
      if (number !== queryNumber) return;
      const stop = Math.min(n, i + 20000);
      for (; i < stop; i++) {
        const d = depth[i];
        let path = null;
        if (i === 0) {
          path = D.path;
        } else {
          const own = stepOf(i, indexOf(i));
          path = paths[d - 1] === '' ? own : paths[d - 1] + '/' + own;
        }
        paths[d] = path;
        const why = test(i, wantsPath ? path : null);
        if (why === null) continue;
        count++;
        if (found.length < MAX_RESULTS) found.push([i, path, why]);
      }
      if (i < n) {
        heading.textContent = title + ': searching\u2026 ' + Math.floor(100 * i / n) + '%';
        setTimeout(step, 0);
        return;
      }
      heading.textContent = title + ': ' + (count === 0 ? 'nothing found'
        : counted(count, 'module', 'modules') + (count > found.length ? ', the first ' + found.length + ' listed' : '')) +
        (leftOut > 0 ? ' (the ' + counted(leftOut, 'module', 'modules') + ' not written, below --depth, are not searched)' : '');
      results.dataset.count = String(count);
      const fragment = document.createDocumentFragment();
      for (const [j, path, why] of found) {
        const item = element('li');
        const link = element('a', '', shownPath(path));
        link.dataset.i = String(j);
        item.appendChild(link);
        if (why !== '') item.appendChild(element('span', 'why', why));
        fragment.appendChild(item);
      }
      list.appendChild(fragment);
      results.dataset.done = 'yes';
    };
    results.dataset.done = 'no';
    step();
  }
  results.addEventListener('click', function (event) {
    const link = event.target.closest('a[data-i]');
    if (link) reveal(Number(link.dataset.i));
  });

  function search(query, where) {
    const q = query.toLowerCase();
    const matches = new Uint8Array(S.length);
    for (let s = 0; s < S.length; s++) if (S[s].toLowerCase().indexOf(q) >= 0) matches[s] = 1;
    const boolMatches = ['false'.indexOf(q) >= 0, 'true'.indexOf(q) >= 0];
    const namesMatch = LAYOUTS.map(function (layout) {
      for (let k = 0; k < layout.length; k += STRIDE) if (N[layout[k + 1]].toLowerCase().indexOf(q) >= 0) return N[layout[k + 1]];
      return null;
    });
    const any = where === 'any';
    const valueMatch = function (i) {
      const layout = LAYOUTS[layoutOf(i)];
      let at = offset[i] + HEAD;
      for (let k = 0; k < layout.length; k += STRIDE) {
        const texts = comparing && layout[k + 2] === 3 ? 2 : 1;
        for (let t = 0; t < texts; t++, at++) {
          const text = R[at];
          const hit = layout[k] === BOOL ? boolMatches[S[text] === '1' ? 1 : 0] || matches[text] : matches[text];
          if (hit) return N[layout[k + 1]];
        }
      }
      return null;
    };
    const test = function (i, path) {
      if ((any || where === 'name') && matches[R[offset[i]]]) return any ? 'name' : '';
      if ((any || where === 'path') && path !== null && path.toLowerCase().indexOf(q) >= 0) return any ? 'path' : '';
      if (any || where === 'property') {
        const name = namesMatch[layoutOf(i)];
        if (name !== null) return 'property ' + name;
      }
      if (any || where === 'value') {
        const name = valueMatch(i);
        if (name !== null) return 'value of ' + name;
      }
      return null;
    };
    runQuery('\u201c' + query + '\u201d', test, any || where === 'path');
  }

  function listKind(kind) {
    const k = D.kinds.indexOf(kind);
    const words = KIND_WORDS[kind];
    const test = {
      'root-renamed': function (i) { return i === 0 && D.rootNames ? '' : null; },
      'module-added': function (i) { return moduleStatus(i) === 'added' ? '' : null; },
      'module-removed': function (i) { return moduleStatus(i) === 'removed' ? '' : null; },
      'property-added': propertyKind(1),
      'property-removed': propertyKind(2),
      'property-changed': propertyKind(3)
    }[kind];
    const hidden = D.hiddenCounts[k];
    runQuery(words[1].charAt(0).toUpperCase() + words[1].slice(1) +
             (hidden > 0 ? ' (' + hidden.toLocaleString('en-US') + ' of them below --depth, not listed)' : ''), test, false);
  }
  function propertyKind(status) {
    return function (i) {
      const layout = LAYOUTS[layoutOf(i)];
      const names = [];
      for (let k = 0; k < layout.length; k += STRIDE) if (layout[k + 2] === status) names.push(N[layout[k + 1]]);
      return names.length > 0 ? names.join(', ') : null;
    };
  }

  document.getElementById('controls').addEventListener('submit', function (event) {
    event.preventDefault();
    const query = document.getElementById('search').value;
    if (query === '') {
      queryNumber++;
      results.hidden = true;
      return;
    }
    search(query, document.getElementById('search-in').value);
  });

  render();
  openNode(0);
  select(0);
  const loadMs = performance.now() - started;
  window.kelmPage = { loadMs: loadMs, modules: n };
  document.documentElement.dataset.ready = 'yes';
})();
