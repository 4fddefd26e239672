'use strict';
// netinfod's dashboard: /api/<op> answers as the control socket gives them, /events for the
// live speeds. Everything is drawn here, so the page needs nothing from the network.

const KIND_WORDS = {0: 'dial-up', 1: 'WiFi', 2: 'other dial-up', 4: 'ADSL', 7: 'other'};
const BASE_KINDS = [0, 1, 2, 4];
const PERIODS = [['today', 'Today'], ['week', 'Week'], ['month', 'Month'], ['year', 'Year'], ['since', 'Since reset']];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const SPARK_SECONDS = 60;
const HISTORY_ITEMS = 20;
const REFRESH_MS = 60000;
const SVG_NS = 'http://www.w3.org/2000/svg';

const live = new Map();      // device key -> {card, f: its fields, samples: last speeds}
let deviceKinds = new Set(); // kinds of the devices now listed; usage shows each of them
const charts = {};           // section id -> {unit, slots}, kept to redraw at a new width

// ---- formatting

const kindWord = (k) => KIND_WORDS[k] ?? `kind ${k}`;
const raw = (v) => String(v ?? 0);

function fmtBytes(v) {
  let n = Number(v) || 0;
  if (n < 1024) return `${Math.round(n)} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
  let u = -1;
  // Moves up a unit before toFixed would print "1024.0".
  do { n /= 1024; u++; } while (n >= 1023.95 && u < units.length - 1);
  return `${n.toFixed(1)} ${units[u]}`;
}
const fmtSpeed = (v) => `${fmtBytes(v)}/s`;

function fmtDuration(v) {
  const s = Math.max(0, Math.floor(Number(v) || 0));
  const d = Math.floor(s / 86400), h = Math.floor(s / 3600) % 24, m = Math.floor(s / 60) % 60;
  if (d) return `${d} d ${h} h`;
  if (h) return `${h} h ${String(m).padStart(2, '0')} min`;
  return m ? `${m} min ${String(s % 60).padStart(2, '0')} s` : `${s} s`;
}

// The daemon's own local time, as its *_text fields carry it: the browser's zone may differ.
const fmtTime = (text) => (text ? text.slice(0, 16).replace('T', ' ') : '—');
// The same, for a narrow cell: it may break between the date and the time, nowhere else.
const timeCell = (text) => (text ? el('span', {}, el('span', {class: 'nw', text: text.slice(0, 10)}), ' ',
  el('span', {class: 'nw', text: text.slice(11, 16)})) : '—');

// [year, month 1-12, day] of a slot in the daemon's zone.
function slotDate(slot) {
  const m = /^(\d+)-(\d+)-(\d+)/.exec(slot.start_text || '');
  if (m) return [+m[1], +m[2], +m[3]];
  const d = new Date(Number(slot.start) * 1000);
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()];
}

// ---- DOM and data

function build(node, attrs, kids) {
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'text') node.textContent = v; else node.setAttribute(k, v);
  }
  node.append(...kids.filter((kid) => kid !== null && kid !== undefined && kid !== ''));
  return node;
}
const el = (tag, attrs, ...kids) => build(document.createElement(tag), attrs, kids);
const sv = (tag, attrs, ...kids) => build(document.createElementNS(SVG_NS, tag), attrs, kids);
const body = (id) => document.querySelector(`#${id} .body`);
const fill = (id, nodes) => body(id).replaceChildren(...nodes);
const note = (cls, text) => el('p', {class: cls, text});
const failure = (err) => note('error', `Cannot load: ${err.message}`);

// Byte counts may pass 2^53. Integers of 16 digits or more become strings before parsing, so
// the data-* attributes carry them exactly; arithmetic and display go through Number().
function parseJson(text) {
  return JSON.parse(text.replace(/"(?:[^"\\]|\\.)*"|(?<![\d.eE+-])-?\d{16,}(?![\d.eE])/g,
    (m) => (m[0] === '"' ? m : `"${m}"`)));
}

async function api(op, params = {}) {
  const res = await fetch(`api/${op}?${new URLSearchParams(params)}`, {cache: 'no-store'});
  let answer;
  try { answer = parseJson(await res.text()); } catch { throw new Error(`${op}: HTTP ${res.status}`); }
  if (!answer.ok) throw new Error(answer.error || `${op}: HTTP ${res.status}`);
  return answer;
}

// cols: [heading, class] pairs; "wrap" cells break long names, "when" cells break at the space
// of a time, "opt" columns are left out on narrow screens.
function table(cols, rows) {
  return el('table', {},
    el('thead', {}, el('tr', {}, ...cols.map(([h, cls]) => el('th', {class: cls, text: h})))),
    el('tbody', {}, ...rows.map((cells) => el('tr', {}, ...cells.map((c, i) => el('td', {class: cols[i][1]}, c))))));
}

// ---- live speeds: cards are updated in place, so a reader holding one never sees it replaced

function deviceCard(key) {
  const f = {};
  const speed = (name, cls, arrow) => el('span', {class: cls}, arrow, (f[name] = el('span', {'data-field': name})));
  const card = el('article', {class: 'card', 'data-device': key},
    el('h3', {}, (f.name = el('span')), ' ', (f.badge = el('span'))),
    (f.meta = el('div', {class: 'muted'})),
    el('div', {class: 'speeds'}, speed('download-speed', 'rx', '↓ '), speed('upload-speed', 'tx', '↑ ')),
    (f.spark = sv('svg', {class: 'spark', viewBox: `0 0 ${SPARK_SECONDS - 1} 30`, preserveAspectRatio: 'none'})),
    (f.totals = el('div', {class: 'muted', title: 'since netinfod started'})));
  return {card, f, samples: []};
}

function drawSpark(svg, samples) {
  const top = Math.max(1, ...samples);
  const x0 = SPARK_SECONDS - samples.length;
  const pts = samples.map((v, i) => `${x0 + i},${(29 - (v / top) * 27).toFixed(2)}`);
  const line = pts.length > 1 ? [
    sv('polygon', {points: `${x0},30 ${pts.join(' ')} ${SPARK_SECONDS - 1},30`}),
    sv('polyline', {points: pts.join(' '), 'vector-effect': 'non-scaling-stroke'})] : [];
  const base = sv('line', {x1: 0, x2: SPARK_SECONDS - 1, y1: 29.5, y2: 29.5, 'vector-effect': 'non-scaling-stroke'});
  const tip = sv('title', {}, `last ${SPARK_SECONDS} s, peak ${fmtSpeed(samples.length ? top : 0)}`);
  svg.replaceChildren(tip, base, ...line);
}

function setSpeed(node, v) {
  node.dataset.value = raw(v);
  node.textContent = fmtSpeed(v);
}

// fromStream: the once-a-second events feed the sparklines; /api answers only refresh the text.
function showDevices(devices, fromStream) {
  const box = body('live');
  const seen = new Set();
  const kinds = new Set();
  for (const d of devices) {
    const key = d.interface || d.name;
    seen.add(key);
    kinds.add(d.kind);
    let entry = live.get(key);
    if (!entry) live.set(key, (entry = deviceCard(key)));
    const {f, samples} = entry;
    f.name.textContent = d.name || d.interface;
    f.badge.textContent = d.connected ? 'connected' : 'not connected';
    f.badge.className = `badge ${d.connected ? 'on' : 'off'}`;
    f.meta.textContent = [kindWord(d.kind), d.profile].filter(Boolean).join(' · ');
    setSpeed(f['download-speed'], d.download_speed);
    setSpeed(f['upload-speed'], d.upload_speed);
    f.totals.textContent = `total ↓ ${fmtBytes(d.downloaded)} ↑ ${fmtBytes(d.uploaded)}`;
    if (fromStream) {
      samples.push((Number(d.download_speed) || 0) + (Number(d.upload_speed) || 0));
      if (samples.length > SPARK_SECONDS) samples.shift();
    }
    drawSpark(f.spark, samples);
  }
  for (const [key, entry] of live) if (!seen.has(key)) { entry.card.remove(); live.delete(key); }
  const cards = [...live.values()].map((e) => e.card);
  if (!cards.length) fill('live', [note('empty', 'No devices.')]);
  else if (cards.length !== box.children.length || cards.some((c, i) => box.children[i] !== c)) {
    box.replaceChildren(...cards);
  }
  // A device of a kind not shown yet gets its usage card now rather than at the next minute.
  const added = [...kinds].some((k) => !deviceKinds.has(k));
  deviceKinds = kinds;
  if (added && fromStream) scheduleRefresh();
}

async function loadDevices() {
  try {
    showDevices((await api('devices')).devices || [], false);
  } catch (err) {
    if (!live.size) fill('live', [failure(err)]);  // the stream's cards, if any, say more
  }
}

// ---- usage per kind

function usageCard(kind, periods) {
  const rows = PERIODS.map(([key, label]) => {
    const p = periods[key] || {};
    return el('tr', {'data-period': key, 'data-received': raw(p.downloaded), 'data-sent': raw(p.uploaded),
      title: p.start_text ? `since ${fmtTime(p.start_text)}` : null},
    el('th', {text: label}), el('td', {text: fmtBytes(p.downloaded)}), el('td', {text: fmtBytes(p.uploaded)}),
    el('td', {class: 'opt', text: fmtDuration(p.connected_seconds)}));
  });
  return el('article', {class: 'card', 'data-kind': String(kind)}, el('h3', {text: kindWord(kind)}),
    el('table', {}, el('thead', {}, el('tr', {}, el('th'), el('th', {text: '↓ received'}),
      el('th', {text: '↑ sent'}), el('th', {class: 'opt', text: 'connected'}))), el('tbody', {}, ...rows)));
}

async function loadUsage() {
  const kinds = [...new Set([...BASE_KINDS, ...deviceKinds])].sort((a, b) => a - b);
  const answers = await Promise.all(kinds.map((kind) => api('usage', {kind})));
  const counted = (p) => Number(p.downloaded) > 0 || Number(p.uploaded) > 0 || Number(p.connected_seconds) > 0;
  const cards = kinds.map((kind, i) => [kind, answers[i].periods || {}])
    .filter(([kind, periods]) => deviceKinds.has(kind) || Object.values(periods).some(counted))
    .map(([kind, periods]) => usageCard(kind, periods));
  return cards.length ? cards : [note('empty', 'Nothing counted yet.')];
}

// ---- daily and monthly bars

// A top of the scale and a step that make 2 to 4 round gridlines in the unit of the maximum.
function niceScale(max) {
  const unit = 1024 ** Math.max(0, Math.floor(Math.log(max) / Math.log(1024)));
  const steps = [0.25, 0.5, 1, 2, 2.5, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000].filter((s) => unit > 1 || s >= 1);
  const step = steps.find((s) => max / unit / s <= 4) * unit;
  return {step, top: Math.ceil(max / step) * step};
}

function barChart(width, unit, slots) {
  if (!slots.length) return [note('empty', 'Nothing archived yet.')];
  const H = 190, L = 62, R = 6, T = 18, B = 36;
  const w = Math.max(width, 240), plotW = w - L - R, plotH = H - T - B;
  const est = (s, f) => Number(s.running && s.estimate ? s.estimate[f] : s[f]) || 0;
  const {step, top} = niceScale(Math.max(1, ...slots.flatMap((s) => [est(s, 'received'), est(s, 'sent')])));
  const y = (v) => T + plotH - (Math.min(v, top) / top) * plotH;
  const slotW = plotW / slots.length, barW = Math.max(1, Math.min(16, slotW * 0.4));
  const every = Math.ceil(44 / slotW);  // keeps axis labels at least 44 px apart
  const svg = sv('svg', {width: w, height: H, viewBox: `0 0 ${w} ${H}`, role: 'img'});
  for (let v = 0; v <= top; v += step) {
    svg.append(sv('line', {class: 'grid', x1: L, x2: w - R, y1: y(v), y2: y(v)}),
      sv('text', {x: L - 6, y: y(v) + 4, 'text-anchor': 'end'}, fmtBytes(v)));
  }
  let lastTop = '';
  slots.forEach((s, i) => {
    const [yr, mo, dy] = slotDate(s);
    const two = (n) => String(n).padStart(2, '0');
    const name = unit === 'day' ? `${yr}-${two(mo)}-${two(dy)}` : `${MONTHS[mo - 1]} ${yr}`;
    let tip = `${name}: received ${fmtBytes(s.received)}, sent ${fmtBytes(s.sent)}`;
    const cx = L + (i + 0.5) * slotW;
    const g = sv('g', {}, sv('title'));
    ['received', 'sent'].forEach((f, j) => {
      const x = cx - barW + j * barW, cls = j ? 'tx' : 'rx';
      const bar = (c, v) => g.append(sv('rect', {class: c, x, width: barW, y: y(v), height: T + plotH - y(v)}));
      // The running slot: its projection lighter, with what it holds so far solid inside.
      if (s.running) bar(`${cls} est`, est(s, f));
      if (!s.running || s.estimate) bar(cls, Number(s[f]) || 0);
    });
    if (s.running) {
      g.append(sv('text', {class: 'est', x: Math.min(cx + barW, w - R), y: T - 6, 'text-anchor': 'end'}, 'estimated'));
      if (s.estimate) tip += `; estimated ${fmtBytes(s.estimate.received)} and ${fmtBytes(s.estimate.sent)}`;
    }
    g.firstChild.textContent = tip;
    // Labels count back from the newest slot, so it always has one.
    if ((slots.length - 1 - i) % every === 0) {
      const [low, high] = unit === 'day' ? [String(dy), MONTHS[mo - 1]] : [MONTHS[mo - 1], String(yr)];
      g.append(sv('text', {x: cx, y: H - B + 15, 'text-anchor': 'middle'}, low));
      if (high !== lastTop) g.append(sv('text', {x: cx, y: H - B + 29, 'text-anchor': 'middle'}, high));
      lastTop = high;
    }
    svg.append(g);
  });
  const legend = el('div', {class: 'legend'}, el('span', {}, el('i', {class: 'rx'}), 'received'),
    el('span', {}, el('i', {class: 'tx'}), 'sent'), el('span', {}, el('i', {class: 'est'}), 'estimated (running)'));
  return [svg, legend];
}

const drawChart = (id) => barChart(body(id).clientWidth, charts[id].unit, charts[id].slots);

async function loadArchive(id, unit, limit) {
  delete charts[id];
  const view = (await api('archive', {unit, limit, contiguous: true})).archive || {};
  charts[id] = {unit, slots: view.slots || []};
  return drawChart(id);
}

// ---- networks, plans, history

async function loadNetworks() {
  const n = (await api('networks', {period: 'month'})).networks || {};
  const items = n.items || [];
  const since = n.begin_text ? note('note', `Since ${fmtTime(n.begin_text)}`) : null;
  if (!items.length) return [note('empty', 'No network used this month.'), since];
  const cols = [['Network', 'wrap'], ['Kind', 'text opt'], ['Received'], ['Sent'], ['Connected']];
  return [table(cols, items.map((it) => [it.profile || '—', kindWord(it.kind),
    fmtBytes(it.received), fmtBytes(it.sent), fmtDuration(it.seconds)])), since];
}

const COUNT_WORDS = {total: 'received + sent', received: 'received', sent: 'sent'};
const PERIOD_WORDS = {day: 'per day', week: 'per week', month: 'per month', total: 'in all'};

function planCard(p) {
  const pct = Number(p.percent) || 0;
  const warn = p.warn || [], reached = p.reached || [];
  const share = Math.min(1, (Number(p.used) || 0) / Math.max(1, Number(p.limit) || 0));
  const level = pct >= 100 ? 'over' : reached.length ? 'warned' : '';
  // A bar rather than an arc: it stays readable in a phone's narrow card. Ticks mark the warnings.
  const frame = {class: 'gauge', viewBox: '0 0 100 10', preserveAspectRatio: 'none', role: 'img',
    'aria-label': `${pct}% used`};
  const tick = (t) => sv('line', {class: 'tick', x1: t, x2: t, y1: 0, y2: 10, 'vector-effect': 'non-scaling-stroke'});
  const gauge = sv('svg', frame,
    sv('rect', {class: 'track', width: 100, height: 10, rx: 2}),
    sv('rect', {class: `fill ${level}`, width: (share * 100).toFixed(2), height: 10, rx: 2}),
    ...warn.map(tick));
  const scope = [p.profile && `network ${p.profile}`, p.kind >= 0 && kindWord(p.kind), p.device && `device ${p.device}`]
    .filter(Boolean).join(', ') || 'all traffic';
  const facts = [`${fmtBytes(p.remaining)} left`];
  if (p.period !== 'total') {
    facts.push(`projected ${fmtBytes(p.projected)}`, `${fmtBytes(p.daily_budget)} a day`);
    facts.push(`${fmtTime(p.begin_text)} to ${fmtTime(p.end_text)}`);
  }
  return el('article', {class: 'card plan', 'data-plan': p.name},
    el('h3', {text: p.name}),
    note('muted', `${scope}: ${COUNT_WORDS[p.count] || p.count} ${PERIOD_WORDS[p.period] || p.period}`),
    el('div', {}, el('span', {class: 'pct', text: `${pct}%`}), ` ${fmtBytes(p.used)} of ${fmtBytes(p.limit)}`),
    gauge,
    note('muted', facts.join(' · ')),
    reached.length ? note('reached', `Reached: ${reached.map((t) => `${t}%`).join(', ')}`)
      : note('muted', `Warnings at ${[...warn, 100].map((t) => `${t}%`).join(', ')}`));
}

async function loadPlans() {
  const plans = (await api('plans')).plans || {};
  const items = plans.items || [];
  const nodes = [items.length ? el('div', {class: 'cards'}, ...items.map(planCard))
    : note('empty', 'No data plans are set.')];
  for (const pr of plans.problems || []) {
    nodes.push(note('error', `Plan ${pr.name} (line ${pr.line}) left out: ${pr.reason}.`));
  }
  if (items.length && plans.notifications && plans.notifications !== 'desktop') {
    nodes.push(note('note', `Warnings do not reach the desktop: ${plans.notifications}`));
  }
  return nodes;
}

async function loadHistory() {
  // The history is oldest first: its total says where the last page begins.
  const {total} = await api('history', {offset: 0, limit: 0});
  const offset = Math.max(0, (Number(total) || 0) - HISTORY_ITEMS);
  const items = ((await api('history', {offset, limit: HISTORY_ITEMS})).history || []).reverse();
  if (!items.length) return [note('empty', 'No connections yet.')];
  const cols = [['Start', 'when'], ['End', 'when opt'], ['Duration'], ['Kind', 'text opt'], ['Network', 'wrap opt'],
    ['Received'], ['Sent']];
  return [table(cols, items.map((it) => [
    timeCell(it.start_text), it.running ? 'running' : timeCell(it.end_text), fmtDuration(it.seconds),
    kindWord(it.kind), it.profile || it.device || '—', fmtBytes(it.downloaded), fmtBytes(it.uploaded)]))];
}

async function loadStatus() {
  const problem = document.getElementById('save-problem');
  const say = (text) => { problem.textContent = text; problem.hidden = !text; };
  try {
    const s = (await api('status')).status || {};
    document.getElementById('version').textContent = s.version || '?';
    if (s.save && !s.save.ok) say(`Saving fails: ${s.save.error}`);
    else if (s.archive && !s.archive.ok) say(`The archive fails: ${s.archive.error}`);
    else say('');
  } catch (err) {
    say(`Cannot load the status: ${err.message}`);
  }
}

// ---- refreshing

async function section(id, load) {
  try { fill(id, await load()); } catch (err) { fill(id, [failure(err)]); }
}

let running = null, again = false, soon = 0;

async function refresh() {
  if (running) { again = true; return running; }
  running = Promise.all([
    loadStatus(),
    loadDevices().then(() => section('usage', loadUsage)),  // usage shows the devices' kinds
    section('days', () => loadArchive('days', 'day', 30)),
    section('months', () => loadArchive('months', 'month', 12)),
    section('networks', loadNetworks),
    section('plans', loadPlans),
    section('history', loadHistory),
  ]);
  await running;
  running = null;
  if (again) { again = false; await refresh(); }
}

// Events come in bursts (a connection, then its plan warnings): one round answers them all.
function scheduleRefresh() {
  clearTimeout(soon);
  soon = setTimeout(refresh, 300);
}

function connectStream() {
  const state = document.getElementById('stream-state');
  const setLive = (on) => {
    state.textContent = on ? 'live' : 'disconnected';
    state.classList.toggle('down', !on);
    document.getElementById('live').classList.toggle('stale', !on);
  };
  const events = new EventSource('events');
  let dropped = false;
  events.onopen = () => {
    setLive(true);
    // Events may have been missed while the stream was down (a daemon restart, say).
    if (dropped) scheduleRefresh();
    dropped = false;
  };
  events.onerror = () => {
    setLive(false);
    dropped = true;
    // EventSource retries by itself unless the answer was not an event stream at all.
    if (events.readyState === EventSource.CLOSED) setTimeout(connectStream, 5000);
  };
  events.addEventListener('devices', (e) => {
    try { showDevices(parseJson(e.data).devices || [], true); } catch { /* a torn line: the next second mends it */ }
  });
  events.addEventListener('connection', scheduleRefresh);
  events.addEventListener('plan', scheduleRefresh);
}

let drawnWidth = 0;
window.addEventListener('resize', () => {
  const width = body('days').clientWidth;
  if (width === drawnWidth) return;
  drawnWidth = width;
  for (const id of Object.keys(charts)) fill(id, drawChart(id));
});

connectStream();
refresh().then(() => {
  drawnWidth = body('days').clientWidth;
  document.body.dataset.ready = '1';
});
setInterval(refresh, REFRESH_MS);
