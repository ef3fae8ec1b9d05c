// Company pages that exist only for the scenarios: pages that send page commands over either
// channel, a titled page, a page of links that a tab must not follow, a page with a frame of
// another host, and a page in flat colours for captures. Every page is on whatever host asked for it.

import { escapeHtml, html } from './util.mjs';

function page(title, body, script = '') {
  return html(`<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>${escapeHtml(title)}</title>
</head>
<body>
${body}
${script ? `<script>\n${script}\n</script>` : ''}
</body>
</html>
`);
}

// The command that the query names: c, a and n (n as a number when given), as the page script
// would write it.
function commandOf(url) {
  const q = url.searchParams;
  const cmd = { c: q.get('c') ?? '' };
  if (q.get('a')) cmd.a = q.get('a');
  if (q.get('n') !== null) cmd.n = Number(q.get('n'));
  return cmd;
}

// /test/cmd?c=..&a=..&n=..: once loaded, navigates to the command path with the command in
// URL-safe Base64 without padding (form=std sends standard Base64 with padding instead).
function commandPage(req) {
  const json = JSON.stringify(commandOf(req.url));
  const std = Buffer.from(json, 'utf8').toString('base64');
  const payload = req.url.searchParams.get('form') === 'std'
    ? encodeURIComponent(std)
    : std.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return page(`cmd ${json}`, `<p id="cmd">${escapeHtml(json)}</p>`,
    `addEventListener('load', () => { location.href = '/__qelcmd__?d=${payload}'; });`);
}

// /test/title-cmd?c=..: a while after loading (as after a user's action; the engine passes on
// only the last of titles set in quick succession), sends the command by setting its title to
// the command prefix and the standard Base64 of the command.
function titleCommandPage(req) {
  const std = Buffer.from(JSON.stringify(commandOf(req.url)), 'utf8').toString('base64');
  return page('title command', '<p id="sent">title command</p>',
    `addEventListener('load', () => setTimeout(() => { document.title = '\\u0001QELCMD:${std}'; }, 500));`);
}

// /test/titled?t=TEXT: a page whose title is TEXT.
function titledPage(req) {
  const title = req.url.searchParams.get('t') ?? '';
  return page(title, `<h1 id="titled">${escapeHtml(title)}</h1>`);
}

// /test/links: links a tab must not follow (another host; plain http on its own host) and one of
// its own host, one to a line, with words enough for the page layer to take it for a loaded page.
function linksPage(req) {
  const other = req.url.searchParams.get('other') ?? '';
  return page('Links', [
    '<p>Links of this host and of others, to be followed or refused.</p>',
    `<a id="other-host" href="https://${escapeHtml(other)}/test/target?from=other-host">other host</a>`,
    `<a id="plain-http" href="http://${escapeHtml(req.host)}/test/target?from=plain-http">plain http</a>`,
    '<a id="own-host" href="/test/target?from=own-host">own host</a>',
  ].join('<br>\n'));
}

// /test/frame?other=HOST: a page that embeds a page of another host.
function framePage(req) {
  const other = req.url.searchParams.get('other') ?? '';
  return page('Frame', `<iframe id="inner" src="https://${escapeHtml(other)}/test/inner"></iframe>`);
}

// /test/painted: two flat colours, the page's and a block in its middle, for captures to show;
// its words, in the page's colour, keep the page layer from taking it for one that failed.
function paintedPage() {
  return page('Painted', `<style>
html, body { margin: 0; height: 100%; background: #c81e5a; }
#block { position: fixed; left: 50%; top: 50%; width: 320px; height: 200px; margin: -100px 0 0 -160px; background: #1e64c8; }
#words { position: fixed; left: 8px; bottom: 0; margin: 0; color: #c81e5a; }
</style>
<div id="block"></div>
<p id="words">A page with words enough for the page layer to take it for a loaded one.</p>`);
}

// The ms=N of a query, bounded to 0..10 s.
const delayOf = (req) => Math.min(Math.max(Number(req.url.searchParams.get('ms')) || 0, 0), 10000);

// /test/slow?ms=N: a page that answers after N ms (at most 10 s), for navigations still on their way.
async function slowPage(req) {
  const ms = delayOf(req);
  await new Promise((r) => setTimeout(r, ms));
  return page('Slow', '<p id="slow">slow</p>');
}

// /test/away?ms=N: once loaded, leaves for /test/slow?ms=N, so that the page layer's probe and
// whatever the user does meanwhile fall due while that navigation is pending.
function awayPage(req) {
  const ms = delayOf(req);
  return page('Away', '<p id="away">away</p>', `addEventListener('load', () => { location.href = '/test/slow?ms=${ms}'; });`);
}

// /test/churn?tabs=N&at=10,500&hold=MS&gap=MS: a company page that opens N tabs one after the
// other through the navigation channel (tab_open_url to /test/churn-tab), each of which closes
// itself once loaded. The next tab opens `gap` ms after the last one said it had loaded, so that
// its close has gone through first; after each count in `at` it waits `hold` ms (for a reading).
function churnPage(req) {
  const q = req.url.searchParams;
  const total = Math.max(Number(q.get('tabs')) || 0, 0);
  const at = (q.get('at') ?? '').split(',').map(Number).filter((n) => n > 0);
  const hold = Math.max(Number(q.get('hold')) || 0, 0);
  const gap = Math.max(Number(q.get('gap')) || 250, 0);
  return page('Churn', '<p id="churn">churn</p>', `const total = ${total}, at = ${JSON.stringify(at)}, hold = ${hold}, gap = ${gap};
let opened = 0;
const send = (cmd) => { location.href = '/__qelcmd__?d=' + btoa(JSON.stringify(cmd)).replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=+$/, ''); };
function openNext() {
  if (opened >= total) return;
  opened += 1;
  send({ c: 'tab_open_url', a: location.origin + '/test/churn-tab?n=' + opened });
}
addEventListener('storage', (e) => {
  if (e.key !== 'qel-churn' || Number(e.newValue) !== opened) return;
  setTimeout(openNext, gap + (at.includes(opened) ? hold : 0));
});
addEventListener('load', () => setTimeout(openNext, gap));`);
}

// /test/churn-tab?n=N: a tab of the churn that, once loaded, tells the churn page and closes itself.
function churnTabPage(req) {
  const n = Number(req.url.searchParams.get('n')) || 0;
  const close = Buffer.from(JSON.stringify({ c: 'tab_close_current' }), 'utf8').toString('base64url');
  return page(`Churn tab ${n}`, `<p id="churn-tab">${n}</p>`, `addEventListener('load', () => {
  localStorage.setItem('qel-churn', '${n}');
  location.href = '/__qelcmd__?d=${close}';
});`);
}

// /test/chain?i=N&ms=D: answered after D ms, a page that is all one link to /test/chain?i=N+1 with
// the same delay; first thing, it tells /test/chain-at?i=N&t=.. the time it started (ms since 1970).
async function chainPage(req) {
  const i = Math.max(Math.floor(Number(req.url.searchParams.get('i')) || 0), 0);
  const ms = delayOf(req);
  await new Promise((r) => setTimeout(r, ms));
  return html(`<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>chain ${i}</title>
<script>fetch('/test/chain-at?i=${i}&t=' + Date.now()).catch(() => {});</script>
<style>html, body { margin: 0; height: 100%; } #next { position: fixed; inset: 0; display: block; }</style>
</head>
<body><a id="next" href="/test/chain?i=${i + 1}&amp;ms=${ms}">chain ${i}</a></body>
</html>
`);
}

// /test/typing: a page whose field has the caret from the start. Each load is named anew (p1, p2,
// ...): its title is the name, then ":" and what is typed into the field, and each change of the
// field goes to /test/typed?name=..&v=.., where a scenario reads it back from the records. Whether
// the page has the keys goes there too (&focus=1 or 0: at load, then at every change), as the
// caret in the field shows it to a user.
let typingPages = 0;
function typingPage() {
  const name = `p${++typingPages}`;
  // Text enough that the page layer takes it for a page that has come (no connection overlay).
  return page(name, '<p>Type here; what you type shows in the title of this page.</p><input id="box" autofocus>', `const box = document.getElementById('box');
box.addEventListener('input', () => {
  document.title = '${name}:' + box.value;
  fetch('/test/typed?name=${name}&v=' + encodeURIComponent(box.value)).catch(() => {});
});
let seq = 0;
const focused = (has) => fetch('/test/typed?name=${name}&focus=' + (has ? 1 : 0) + '&seq=' + ++seq).catch(() => {});
addEventListener('focus', () => focused(true));
addEventListener('blur', () => focused(false));
focused(document.hasFocus());`);
}

export default [
  { method: 'GET', path: '/test/churn', handle: churnPage },
  { method: 'GET', path: '/test/churn-tab', handle: churnTabPage },
  { method: 'GET', path: '/test/cmd', handle: commandPage },
  { method: 'GET', path: '/test/title-cmd', handle: titleCommandPage },
  { method: 'GET', path: '/test/titled', handle: titledPage },
  { method: 'GET', path: '/test/links', handle: linksPage },
  { method: 'GET', path: '/test/frame', handle: framePage },
  { method: 'GET', path: '/test/painted', handle: paintedPage },
  { method: 'GET', path: '/test/slow', handle: slowPage },
  { method: 'GET', path: '/test/away', handle: awayPage },
  { method: 'GET', path: '/test/chain', handle: chainPage },
  { method: 'GET', path: '/test/chain-at', handle: () => page('At', '') },
  { method: 'GET', path: '/test/typing', handle: typingPage },
  { method: 'GET', path: '/test/typed', handle: () => page('Typed', '') },
  { method: 'GET', path: '/test/target', handle: () => page('Target', '<p id="target">target</p>') },
  { method: 'GET', path: '/test/inner', handle: () => page('Inner', '<p id="inner-text">inner</p>') },
];
