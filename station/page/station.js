// The station's page: the boards from the live stream, the records with their
// filters, a flash's log. Everything a server sends is put in as text, never
// as markup.
'use strict';

const $ = (id) => document.getElementById(id);
let token = localStorage.getItem('velastro-token') || '';

function headers() {
  return token ? { Authorization: 'Bearer ' + token } : {};
}

class NeedToken extends Error {}

async function get(url) {
  const res = await fetch(url, { headers: headers(), cache: 'no-store' });
  if (res.status === 401) throw new NeedToken();
  if (!res.ok) {
    let message = res.status + ' ' + res.statusText;
    try { message = (await res.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return res;
}

function askToken() {
  $('token-form').hidden = false;
  setStatus('a token is needed', false);
}

function setStatus(text, live) {
  $('status').textContent = text;
  $('status').classList.toggle('live', live);
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function duration(s) {
  if (s === null || s === undefined || s < 0) return '';
  s = Math.round(s);
  return s >= 60 ? Math.floor(s / 60) + ' min ' + (s % 60) + ' s' : s + ' s';
}

function running(b) { return b.result === 'running' || b.result === 'waiting'; }

// A card per board, kept by its station, process and port, so a bar moves
// instead of being drawn anew.
const cards = new Map();

function card(b) {
  const key = b.station + '/' + b.pid + '/' + b.port;
  let c = cards.get(key);
  if (!c) {
    c = el('article', 'board');
    c.dataset.port = b.port;
    const top = el('div', 'top');
    top.append(el('span', 'port'), el('span', 'result'));
    const bar = el('div', 'bar');
    bar.append(el('span'));
    const figures = el('div', 'figures');
    figures.append(el('span', 'pct'), el('span', 'rate'), el('span', 'eta'), el('span', 'time'));
    const log = el('button', 'open-log', 'Log');
    log.type = 'button';
    log.hidden = true;
    log.addEventListener('click', () => showLog(c.dataset.flash, c.dataset.port));
    c.append(top, el('div', 'meta'), el('div', 'step'), bar, figures, el('div', 'reason'), log);
    cards.set(key, c);
  }
  const q = (s) => c.querySelector(s);
  c.className = 'board ' + b.result;
  c.dataset.result = b.result;
  c.dataset.flash = b.flash_id || '';
  q('.port').textContent = b.port;
  q('.result').textContent = b.result;
  q('.meta').textContent = [b.serial ? 'serial ' + b.serial : '', b.location, b.station,
    b.attempt > 1 ? 'attempt ' + b.attempt : ''].filter(Boolean).join(' · ');
  q('.step').textContent = b.result === 'waiting' ? 'waiting for the board to come back'
    : running(b) && b.step_count > 0 ? b.step_index + '/' + b.step_count + ' ' + b.step : b.step;
  const pct = Math.round((b.progress || 0) * 100);
  q('.bar > span').style.width = pct + '%';
  q('.bar').dataset.pct = pct;
  q('.pct').textContent = pct + ' %';
  q('.rate').textContent = b.rate_mbps > 0 ? b.rate_mbps.toFixed(b.rate_mbps < 10 ? 2 : 1) + ' MB/s' : '';
  q('.eta').textContent = running(b) && b.eta_seconds !== null ? 'ETA ' + duration(b.eta_seconds) : '';
  q('.time').textContent = duration(b.seconds);
  q('.reason').textContent = b.reason || '';
  q('.open-log').hidden = running(b) || !b.flash_id;
  return c;
}

function showBoards(doc) {
  $('station').textContent = doc.station || '';
  $('problem').hidden = !doc.problem;
  $('problem').textContent = doc.problem || '';
  const list = $('boards');
  const keep = new Set();
  const nodes = doc.boards.map((b) => { keep.add(b.station + '/' + b.pid + '/' + b.port); return card(b); });
  for (const [key, c] of cards) if (!keep.has(key)) { c.remove(); cards.delete(key); }
  nodes.forEach((c, i) => { if (list.children[i] !== c) list.insertBefore(c, list.children[i] || null); });
  const n = doc.boards.filter(running).length;
  $('counts').textContent = n + ' running, ' + (doc.boards.length - n) + ' finished';
  $('no-boards').hidden = doc.boards.length > 0;
}

// The live stream, read with fetch so that the token travels in a header.
async function follow() {
  for (let pause = 1000; ; pause = Math.min(pause * 2, 15000)) {
    try {
      const res = await get('/api/events');
      setStatus('live', true);
      pause = 1000;
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const event = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const data = event.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
          if (data) showBoards(JSON.parse(data));
        }
      }
    } catch (e) {
      if (e instanceof NeedToken) { askToken(); return; }
    }
    setStatus('reconnecting', false);
    await new Promise((r) => setTimeout(r, pause));
  }
}

function filterQuery() {
  const params = new URLSearchParams();
  for (const [name, value] of new FormData($('filters'))) if (value) params.set(name, value);
  return params;
}

async function loadRecords() {
  try {
    const doc = await (await get('/api/records?' + filterQuery())).json();
    const body = $('records').tBodies[0];
    body.replaceChildren(...doc.records.map((r) => {
      const tr = el('tr');
      tr.dataset.id = r.id;
      const log = el('button', 'open-log', 'Log');
      log.type = 'button';
      log.disabled = !r.has_log;
      log.addEventListener('click', () => showLog(r.id, r.port));
      const cells = [(r.start || '').replace('T', ' ').replace('Z', ''), r.port, r.serial || '', r.result,
        r.reason || '', r.seconds.toFixed(1), r.station];
      cells.forEach((text, i) => tr.append(el('td', i === 3 ? r.result : i === 4 ? 'reason' : '', text)));
      const last = el('td');
      last.append(log);
      tr.append(last);
      return tr;
    }));
    $('no-records').hidden = doc.records.length > 0;
  } catch (e) {
    if (e instanceof NeedToken) return askToken();
    $('no-records').hidden = false;
    $('no-records').textContent = 'Records cannot be read: ' + e.message;
  }
}

async function downloadCsv() {
  try {
    const params = filterQuery();
    params.set('format', 'csv');
    const blob = await (await get('/api/records?' + params)).blob();
    const a = el('a');
    a.href = URL.createObjectURL(blob);
    a.download = 'velastro-records.csv';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  } catch (e) {
    if (e instanceof NeedToken) askToken();
  }
}

async function showLog(id, port) {
  if (!id) return;
  $('log-title').textContent = 'Log of ' + port;
  $('log-text').textContent = 'loading';
  $('log-view').hidden = false;
  try {
    $('log-text').textContent = await (await get('/api/records/' + encodeURIComponent(id) + '/log')).text();
  } catch (e) {
    if (e instanceof NeedToken) return askToken();
    $('log-text').textContent = 'The log cannot be shown: ' + e.message;
  }
}

function start() {
  $('filters').addEventListener('submit', (e) => { e.preventDefault(); loadRecords(); });
  $('csv').addEventListener('click', downloadCsv);
  $('log-close').addEventListener('click', () => { $('log-view').hidden = true; });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') $('log-view').hidden = true; });
  $('token-form').addEventListener('submit', (e) => {
    e.preventDefault();
    token = $('token').value.trim();
    localStorage.setItem('velastro-token', token);
    $('token-form').hidden = true;
    follow();
    loadRecords();
  });
  follow();
  loadRecords();
  // Finished flashes join the records as they end.
  setInterval(() => { if ($('token-form').hidden && $('log-view').hidden) loadRecords(); }, 5000);
}

start();
