(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var FONT = Q.rules.FONT, T = Q.rules.T, RETRY_MS = Q.rules.RETRY_MS, SETTLE_MS = Q.rules.SETTLE_MS;
  var addStyle = Q.setup.addStyle, mountIn = Q.setup.mountIn, scriptStart = Q.setup.scriptStart;

  // ---- connection watch ---------------------------------------------------------------------------

  var CONN_CSS =
    '#qel-conn-overlay{position:fixed;inset:0;z-index:2147483645;direction:rtl;display:flex;align-items:center;' +
    'justify-content:center;text-align:center;color:var(--qeld-on-chrome);margin:0;' +
    'background:linear-gradient(150deg,var(--qeld-hero-a),var(--qeld-hero-b));' +
    'font-family:' + FONT + '}' +
    '#qel-conn-card{max-width:420px;padding:34px 30px;box-sizing:border-box}' +
    '#qel-conn-card .qel-conn-spin{width:40px;height:40px;margin:0 auto 18px;box-sizing:border-box;' +
    'border:4px solid rgba(255,255,255,.35);border-top-color:var(--qeld-on-chrome);border-radius:50%;' +
    'animation:qel-conn-spin 1s linear infinite}' +
    '@keyframes qel-conn-spin{to{transform:rotate(360deg)}}' +
    '#qel-conn-card h2{font-size:19px;margin:0 0 10px;font-weight:700;color:inherit}' +
    '#qel-conn-card p{font-size:14px;opacity:.9;line-height:1.7;margin:0 0 22px}' +
    '#qel-conn-card p.qel-conn-why{font-size:13px;font-weight:700;opacity:1;margin-top:-12px}' +
    '#qel-conn-retry{background:var(--qeld-on-chrome);color:var(--qeld-hero-a);border:0;border-radius:10px;' +
    'padding:12px 26px;font-weight:700;font-size:14px;cursor:pointer;font-family:inherit}' +
    '#qel-conn-home{background:transparent;color:var(--qeld-on-chrome);border:1px solid rgba(255,255,255,.6);' +
    'border-radius:10px;padding:11px 22px;font-weight:700;font-size:14px;cursor:pointer;font-family:inherit;' +
    'margin-inline-start:10px}';

  // The web process that showed the page ended; the native side names why.
  var GONE_TEXT = { crashed: 'goneCrashed', memory: 'goneMemory', ended: 'goneOther' };

  function looksReady() {
    if (location.pathname.indexOf('/qel/checkin') >= 0) return true;
    if (document.querySelector('input[name="login"], #qel-login-overlay, .o_web_client, .o_action_manager, .o_home_menu')) {
      return true;
    }
    var body = document.body;
    if (!body) return false;
    // The page layer's own toasts and tools are not the server's page.
    var length = String(body.innerText || '').trim().length;
    for (var el = body.firstElementChild; el; el = el.nextElementSibling) {
      if (String(el.id || '').indexOf('qel-') === 0) length -= String(el.innerText || '').length;
    }
    return length > 40;
  }

  // The document the native side shows at the address of a page that failed to load carries
  // <meta name="qel-load-failed" content="REASON">; null for any other document.
  function failedLoadReason() {
    var m = document.querySelector('meta[name="qel-load-failed"]');
    return m ? String(m.getAttribute('content') || '') : null;
  }

  function showConnectionOverlay(reason) {
    if (document.getElementById('qel-conn-overlay')) return;
    addStyle('qel-conn-style', CONN_CSS);
    var o = make('div', { id: 'qel-conn-overlay' });
    var card = make('div', { id: 'qel-conn-card' });
    // Sent to another host: nothing to wait for or retry; the card names where it was sent.
    if (reason === 'outside') {
      var meta = document.querySelector('meta[name="qel-refused-origin"]');
      card.appendChild(make('h2', { text: T.outsideTitle }));
      card.appendChild(make('p', { text: T.outsideText }));
      card.appendChild(make('p', { cls: 'qel-conn-why', text: isolated(meta ? String(meta.getAttribute('content') || '') : '') }));
      var back = make('button', { id: 'qel-conn-retry', type: 'button', text: T.outsideBack });
      back.addEventListener('click', function () {
        if (history.length > 1) history.back();
        else location.replace(location.origin + '/web');
      });
      card.appendChild(back);
      o.appendChild(card);
      mountIn(o, false);
      return;
    }
    // Nothing to wait for either: the page comes back when the user asks (a page that filled the
    // memory would only fill it again).
    if (Object.prototype.hasOwnProperty.call(GONE_TEXT, reason)) {
      var home = document.querySelector('meta[name="qel-home"]');
      card.appendChild(make('h2', { text: T.goneTitle }));
      card.appendChild(make('p', { text: T[GONE_TEXT[reason]] + ' ' + T.goneLost }));
      var reload = make('button', { id: 'qel-conn-retry', type: 'button', text: T.goneReload });
      reload.addEventListener('click', function () { location.reload(); });
      var toHome = make('button', { id: 'qel-conn-home', type: 'button', text: T.goneHome });
      toHome.addEventListener('click', function () {
        var to = home ? String(home.getAttribute('content') || '') : '';
        location.assign(to.indexOf(location.origin + '/') === 0 ? to : location.origin + '/web');
      });
      card.appendChild(reload);
      card.appendChild(toHome);
      o.appendChild(card);
      mountIn(o, false);
      return;
    }
    card.appendChild(make('div', { cls: 'qel-conn-spin' }));
    card.appendChild(make('h2', { text: T.connTitle }));
    card.appendChild(make('p', { text: T.connText }));
    // A certificate that is not trusted is never accepted: say why nothing loads.
    if (reason === 'tls') card.appendChild(make('p', { cls: 'qel-conn-why', text: T.connTls }));
    var retry = make('button', { id: 'qel-conn-retry', type: 'button', text: T.connRetry });
    retry.addEventListener('click', function () { location.reload(); });
    card.appendChild(retry);
    o.appendChild(card);
    mountIn(o, false);
    setInterval(function () {
      if (document.getElementById('qel-conn-overlay')) location.reload();
    }, RETRY_MS);
  }

  function connectivityWatch() {
    // A load that failed outright needs no settling time.
    function checkFailed() {
      var reason = failedLoadReason();
      if (reason !== null) showConnectionOverlay(reason);
    }
    if (document.readyState !== 'loading') checkFailed();
    else document.addEventListener('DOMContentLoaded', checkFailed);
    setTimeout(function () {
      if (!looksReady()) showConnectionOverlay('');
    }, Math.max(0, SETTLE_MS - (Date.now() - scriptStart)));
  }

  // What this piece offers the other pieces.
  Q.connection = { connectivityWatch: connectivityWatch };
})(QEL_NS);
