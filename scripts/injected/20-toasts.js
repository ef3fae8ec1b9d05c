(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.rules.T, FONT = Q.rules.FONT, TOAST_OUT_MS = Q.rules.TOAST_OUT_MS,
    TOAST_PLACE_MS = Q.rules.TOAST_PLACE_MS, TOAST_WATCH_MS = Q.rules.TOAST_WATCH_MS,
    PILL_SHOW_MS = Q.rules.PILL_SHOW_MS;
  var addStyle = Q.setup.addStyle, mountIn = Q.setup.mountIn;

  // ---- toasts and zoom pill --------------------------------------------------------------------

  var TOAST_CSS =
    '#qel-toast{position:fixed;z-index:2147483647;bottom:18px;left:calc(18px + var(--qel-ai-open-w, 0px) + var(--qel-ai-launch-w, 0px));display:flex;flex-direction:column;' +
    'gap:8px;direction:rtl;font-family:' + FONT + ';margin:0;padding:0;pointer-events:none}' +
    '#qel-toast .qel-tst{display:flex;align-items:flex-start;gap:10px;box-sizing:border-box;' +
    'background:var(--qeld-bg);color:var(--qeld-ink);border:1px solid var(--qeld-line);' +
    'border-right:4px solid var(--tc);border-radius:10px;padding:10px 12px 10px 10px;font-size:13px;' +
    'line-height:1.6;min-width:220px;max-width:430px;box-shadow:0 10px 30px var(--qeld-sh-2);text-align:right;' +
    'animation:qel-tst-in .18s cubic-bezier(.2,.7,.3,1);transition:opacity .18s,transform .18s}' +
    '#qel-toast .qel-tst.out{opacity:0;transform:translateY(6px)}' +
    '@keyframes qel-tst-in{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}' +
    '#qel-toast .ti{flex:0 0 22px;width:22px;height:22px;border-radius:50%;display:flex;align-items:center;' +
    'justify-content:center;font-size:12px;font-weight:800;background:var(--tb);color:var(--tc);line-height:1}' +
    '#qel-toast .tx{flex:1 1 auto;min-width:0;overflow-wrap:anywhere;white-space:pre-wrap}' +
    // Clicks go through a card to the page's controls under it; only its close button is ours.
    '#qel-toast .hx{flex:0 0 auto;border:0;background:none;color:var(--qeld-ink-4);font-size:14px;pointer-events:auto;' +
    'cursor:pointer;padding:0 2px;line-height:1.6;font-family:inherit}' +
    '#qel-toast .hx:hover{color:var(--qeld-g-800)}' +
    '@media (prefers-reduced-motion: reduce){#qel-toast .qel-tst{animation:none}}';

  var TOAST_KINDS = {
    error: { tc: 'err', tb: 'err-bg', icon: '✕', life: 6000 },
    busy: { tc: 'busy', tb: 'busy-bg', icon: '…', life: 60000 },
    ok: { tc: 'ok', tb: 'ok-bg', icon: '✓', life: 6000 }
  };

  function dismissCard(card) {
    if (!card || card.classList.contains('out')) return;
    card.classList.add('out');
    setTimeout(function () { if (card.parentNode) card.parentNode.removeChild(card); }, TOAST_OUT_MS);
  }

  function removeCard(card) {
    if (card && card.parentNode) card.parentNode.removeChild(card);
  }

  function toast(message, kind, lifeMs) {
    addStyle('qel-toast-style', TOAST_CSS);
    var box = document.getElementById('qel-toast');
    if (!box) {
      box = make('div', { id: 'qel-toast' });
      mountIn(box, false);
    }
    var text = message === undefined || message === null ? '' : String(message);
    // The same news again replaces its card: repeated, it would stack up in the corner.
    for (var c = box.firstElementChild; c; c = c.nextElementSibling) {
      var tx = c.querySelector('.tx');
      if (tx && tx.textContent === text && c.getAttribute('data-kind') === String(kind)) { removeCard(c); break; }
    }
    while (box.children.length >= 3) box.removeChild(box.firstElementChild);
    var k = Object.prototype.hasOwnProperty.call(TOAST_KINDS, kind) ? TOAST_KINDS[kind] : TOAST_KINDS.ok;
    var card = make('div', { cls: 'qel-tst', role: 'status' });
    card.setAttribute('data-kind', String(kind));
    card.style.setProperty('--tc', 'var(--qeld-' + k.tc + ')');
    card.style.setProperty('--tb', 'var(--qeld-' + k.tb + ')');
    var close = make('button', { cls: 'hx', type: 'button', title: T.close, text: '✕' });
    close.addEventListener('click', function () { dismissCard(card); });
    card.appendChild(make('span', { cls: 'ti', text: k.icon }));
    card.appendChild(make('span', { cls: 'tx', text: text }));
    card.appendChild(close);
    box.appendChild(card);
    placeToasts(box);
    if (!toastWatching) { toastWatching = true; watchToastPlace(); }
    setTimeout(function () { dismissCard(card); }, lifeMs > 0 ? lifeMs : k.life);
    return card;
  }

  // The place where the cards cover none of the page's controls (the chatter's buttons, a kanban
  // card's corner, a form's fields), else the one where they cover fewest: the bottom left corner
  // first, then the other corners (the top ones under the page's top bar), then the middles.
  var toastWatching = false;
  var TOAST_CONTROLS = 'button, a[href], input, select, textarea, [role="button"], .o_kanban_record';

  // Drawn at all: a client keeps some controls in place but unseen until hovered.
  function shown(el) {
    for (var e = el, i = 0; e && e.nodeType === 1 && i < 5; e = e.parentElement, i++) {
      var cs = getComputedStyle(e);
      if (cs.visibility === 'hidden' || cs.opacity === '0') return false;
    }
    return true;
  }

  function placeToasts(box) {
    if (!box || !box.isConnected || !box.children.length) return;
    var w = box.offsetWidth, h = box.offsetHeight;
    var vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
    var bar = document.querySelector('.o_main_navbar');
    var top = bar ? Math.max(0, bar.getBoundingClientRect().bottom) + 10 : 18;
    var panel = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--qel-ai-open-w')) || 0;
    var spots = [
      { css: { bottom: '18px', left: 'calc(18px + var(--qel-ai-open-w, 0px))' }, x: 18 + panel, y: vh - 18 - h },
      { css: { bottom: '18px', right: '18px' }, x: vw - 18 - w, y: vh - 18 - h },
      { css: { top: top + 'px', left: 'calc(18px + var(--qel-ai-open-w, 0px))' }, x: 18 + panel, y: top },
      { css: { top: top + 'px', right: '18px' }, x: vw - 18 - w, y: top },
      { css: { bottom: '18px', left: Math.round((vw - w) / 2) + 'px' }, x: Math.round((vw - w) / 2), y: vh - 18 - h },
      { css: { top: top + 'px', left: Math.round((vw - w) / 2) + 'px' }, x: Math.round((vw - w) / 2), y: top }
    ];
    var controls = [];
    try {
      var all = document.querySelectorAll(TOAST_CONTROLS);
      for (var i = 0; i < all.length && controls.length < 4000; i++) {
        var el = all[i];
        if (box.contains(el) || (el.closest && el.closest('[id^="qel-"]'))) continue;
        var r = el.getBoundingClientRect();
        if (r.width && r.height && r.bottom > 0 && r.top < vh && r.right > 0 && r.left < vw) controls.push({ r: r, el: el });
      }
    } catch (e) { /* placement is a nicety */ }
    var best = 0, fewest = Infinity;
    for (var j = 0; j < spots.length && fewest > 0; j++) {
      var sp = spots[j], n = 0;
      for (var c = 0; c < controls.length; c++) {
        var q = controls[c].r;
        if (q.left < sp.x + w && q.right > sp.x && q.top < sp.y + h && q.bottom > sp.y && shown(controls[c].el)) n++;
      }
      if (n < fewest) { fewest = n; best = j; }
    }
    var css = spots[best].css;
    ['top', 'bottom', 'left', 'right'].forEach(function (side) { box.style[side] = css[side] || 'auto'; });
  }

  // While cards are up the page goes on drawing (a chatter that comes late, a scroll): their corner
  // is looked at again, and no more once the last card has gone.
  function watchToastPlace() {
    var timer = setInterval(function () {
      var box = document.getElementById('qel-toast');
      if (!box || !box.children.length) {
        clearInterval(timer);
        toastWatching = false;
        return;
      }
      placeToasts(box);
    }, TOAST_PLACE_MS);
  }

  // A card whose matter is over (the form it warned about was saved) goes before its time.
  function dismissWhen(card, over) {
    var timer = setInterval(function () {
      if (!card.isConnected || card.classList.contains('out')) { clearInterval(timer); return; }
      var done = false;
      try { done = !!over(); } catch (e) { done = false; }
      if (done) { clearInterval(timer); dismissCard(card); }
    }, TOAST_WATCH_MS);
  }

  // One card per download, found again by its key while the download goes on: its text and kind
  // change in place. A finished one offers its actions (["file", text], ["folder", text]); a
  // click sends them to the native side, which opens only what it saved itself.
  var DOWNLOAD_CSS =
    '#qel-toast .qel-tst .acts{display:flex;gap:8px;margin-top:6px}' +
    '#qel-toast .qel-tst .act{border:1px solid var(--qeld-line);background:var(--qeld-subtle);color:var(--qeld-g-800);' +
    'border-radius:6px;padding:2px 10px;font:inherit;font-size:12px;cursor:pointer;pointer-events:auto}' +
    '#qel-toast .qel-tst .act:hover{background:var(--qeld-ok-bg)}';
  var DOWNLOAD_LIFE_MS = 20000;

  function downloadCard(key, message, kind, actions) {
    try {
      var box = document.getElementById('qel-toast');
      var id = String(key);
      var old = null;
      if (box) {
        var cards = box.querySelectorAll('.qel-tst[data-qel-dl]');
        for (var i = 0; i < cards.length; i++) if (cards[i].getAttribute('data-qel-dl') === id && !cards[i].classList.contains('out')) old = cards[i];
      }
      if (old && old.getAttribute('data-qel-kind') === kind && !(actions && actions.length)) {
        var tx = old.querySelector('.tx');
        if (tx) tx.textContent = String(message);
        return old;
      }
      if (old) removeCard(old);
      var offers = !!(actions && actions.length && /^\d+$/.test(id));
      var card = toast(message, kind, offers ? DOWNLOAD_LIFE_MS : 0);
      if (!card || !card.setAttribute) return card;
      card.setAttribute('data-qel-dl', id);
      card.setAttribute('data-qel-kind', String(kind));
      if (offers) {
        addStyle('qel-download-style', DOWNLOAD_CSS);
        var row = make('div', { cls: 'acts' });
        actions.forEach(function (a) {
          var b = make('button', { cls: 'act', type: 'button', text: String(a[1]) });
          b.setAttribute('data-qel-act', String(a[0]));
          b.addEventListener('click', function () {
            Q.tabs.sendCommand({ c: 'download_open', a: String(a[0]), n: Number(id) });
          });
          row.appendChild(b);
        });
        var text = card.querySelector('.tx');
        if (text) text.appendChild(row);
      }
      return card;
    } catch (e) {
      return null;
    }
  }

  var pillTimer = 0;
  function zoomToast(pct) {
    try {
      var pill = document.getElementById('qel-zoom-pill');
      if (!pill || !pill.isConnected) {
        pill = make('div', { id: 'qel-zoom-pill' });
        pill.style.cssText = 'position:fixed;top:14px;left:50%;transform:translateX(-50%);z-index:2147483647;' +
          'background:var(--qeld-g-800);color:var(--qeld-on-accent);padding:6px 16px;border-radius:999px;' +
          'font:13px ' + FONT + ';box-shadow:0 8px 24px var(--qeld-sh-3);' +
          'direction:rtl;opacity:0;transition:opacity .2s;pointer-events:none;margin:0';
        mountIn(pill, false);
      }
      pill.textContent = T.zoom + pct + '%';
      pill.style.opacity = '1';
      clearTimeout(pillTimer);
      pillTimer = setTimeout(function () { pill.style.opacity = '0'; }, PILL_SHOW_MS);
    } catch (e) { /* decoration only */ }
  }

  // What this piece offers the other pieces.
  Q.toasts = {
    toast: toast, removeCard: removeCard, dismissWhen: dismissWhen, downloadCard: downloadCard,
    zoomToast: zoomToast
  };
})(QEL_NS);
