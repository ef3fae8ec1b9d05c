  // ---- toasts and zoom pill --------------------------------------------------------------------

  var TOAST_CSS =
    '#qel-toast{position:fixed;z-index:2147483647;bottom:18px;left:calc(18px + var(--qel-ai-open-w, 0px) + var(--qel-ai-launch-w, 0px));display:flex;flex-direction:column;' +
    'gap:8px;direction:rtl;font-family:' + FONT + ';margin:0;padding:0}' +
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
    '#qel-toast .hx{flex:0 0 auto;border:0;background:none;color:var(--qeld-ink-4);font-size:14px;' +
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
    while (box.children.length >= 3) box.removeChild(box.firstElementChild);
    var k = Object.prototype.hasOwnProperty.call(TOAST_KINDS, kind) ? TOAST_KINDS[kind] : TOAST_KINDS.ok;
    var card = make('div', { cls: 'qel-tst', role: 'status' });
    card.style.setProperty('--tc', 'var(--qeld-' + k.tc + ')');
    card.style.setProperty('--tb', 'var(--qeld-' + k.tb + ')');
    var close = make('button', { cls: 'hx', type: 'button', title: T.close, text: '✕' });
    close.addEventListener('click', function () { dismissCard(card); });
    card.appendChild(make('span', { cls: 'ti', text: k.icon }));
    card.appendChild(make('span', { cls: 'tx', text: message === undefined || message === null ? '' : String(message) }));
    card.appendChild(close);
    box.appendChild(card);
    setTimeout(function () { dismissCard(card); }, lifeMs > 0 ? lifeMs : k.life);
    return card;
  }

  // One card per download, found again by its key while the download goes on: its text and kind
  // change in place. A finished one offers its actions (["file", text], ["folder", text]); a
  // click sends them to the native side, which opens only what it saved itself.
  var DOWNLOAD_CSS =
    '#qel-toast .qel-tst .acts{display:flex;gap:8px;margin-top:6px}' +
    '#qel-toast .qel-tst .act{border:1px solid var(--qeld-line);background:var(--qeld-subtle);color:var(--qeld-g-800);' +
    'border-radius:6px;padding:2px 10px;font:inherit;font-size:12px;cursor:pointer}' +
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
            sendViaNav({ c: 'download_open', a: String(a[0]), n: Number(id) });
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

