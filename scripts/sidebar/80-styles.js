(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var TOKENS_DARK = Q.texts.TOKENS_DARK, TOKENS_LIGHT = Q.texts.TOKENS_LIGHT;
  var isDarkCookie = Q.rules.isDarkCookie;

  // ---- page and panel styles --------------------------------------------------------------------

  var FONT = '"Segoe UI",Tahoma,"Noto Sans Arabic UI",system-ui,sans-serif';
  var PUSH_GAP = 12;
  var LAUNCH_GAP = 10;
  var isDark = false;
  try { isDark = isDarkCookie(document.cookie); } catch (e) { isDark = false; }

  function pageCss() {
    return ':root{' + tokenDecls(isDark ? TOKENS_DARK : TOKENS_LIGHT) + '}' +
      '#qel-ai-launch{position:fixed;left:18px;bottom:74px;z-index:2147482000;margin:0;' +
      'background:var(--qeld-g-700);color:var(--qeld-on-accent);border:1px solid var(--qeld-gold);border-radius:999px;' +
      'padding:9px 15px;font:700 13px ' + FONT + ';box-shadow:0 6px 20px var(--qeld-sh-3);cursor:pointer;direction:rtl;' +
      'line-height:1.4}' +
      '#qel-ai-launch:hover{background:var(--qeld-g-800)}' +
      '#qel-ai-launch.busy{background:var(--qeld-warn);color:#fff}' +
      '#qel-ai-launch.in-bar{position:static;align-self:center;margin:0 6px;padding:3px 11px;font-size:12px;' +
      'box-shadow:none;z-index:auto;white-space:nowrap}' +
      // Beside the panel with a margin of its own, inside the view (not under its scroll bar).
      'html.qel-ai-push>body{margin-left:calc(var(--qel-ai-w) + ' + PUSH_GAP + 'px)!important;' +
      'width:calc(100% - var(--qel-ai-w) - ' + PUSH_GAP + 'px)!important;box-sizing:border-box!important}';
  }

  var PANEL_CSS = [
    ':host{all:initial;' + tokenDecls(isDark ? TOKENS_DARK : TOKENS_LIGHT) + '}',
    '*{box-sizing:border-box;font-family:' + FONT + '}',
    '[hidden]{display:none!important}',
    '#panel{position:absolute;inset:0;display:flex;flex-direction:column;background:var(--qeld-bg-2);' +
      'border-right:1px solid var(--qeld-line);box-shadow:2px 0 18px var(--qeld-sh-1);direction:rtl;' +
      'color:var(--qeld-ink);font-size:13.5px;text-align:right}',
    '#grip{position:absolute;top:0;bottom:0;right:-3px;width:6px;cursor:col-resize;z-index:5}',
    '#grip:hover,#grip.drag{background:var(--qeld-grip)}',
    '.hd{display:flex;align-items:center;padding:10px 12px;gap:8px;background:var(--qeld-g-900);' +
      'color:var(--qeld-on-chrome);border-bottom:2px solid var(--qeld-gold);flex:0 0 auto}',
    '.ttl{font-weight:800;font-size:14px;white-space:nowrap}',
    '.sp{flex:1 1 auto}',
    '.ib{width:28px;height:28px;border-radius:7px;border:0;background:var(--qeld-w14);color:var(--qeld-on-chrome);' +
      'font-size:14px;cursor:pointer;padding:0;line-height:28px;flex:0 0 auto}',
    '.ib:hover{background:var(--qeld-w28)}',
    '.ib.on{background:var(--qeld-w42)}',
    // Without appearance:none WebKitGTK draws its own light select box and ignores the colours.
    '#assist{-webkit-appearance:none;appearance:none;background:var(--qeld-w16);color:var(--qeld-on-chrome);' +
      'border:0;border-radius:7px;padding:4px 6px;font-size:12px;max-width:150px;min-width:0;font-family:inherit}',
    '#assist option{color:var(--qeld-ink);background:var(--qeld-bg)}',
    '#ctx{display:flex;align-items:center;flex-wrap:wrap;gap:8px;padding:7px 12px;background:var(--qeld-subtle);' +
      'border-bottom:1px solid var(--qeld-line-2);font-size:11.5px;color:var(--qeld-ink-3);flex:0 0 auto}',
    '#ctxbadge{background:var(--qeld-bg);border:1px solid var(--qeld-line);border-radius:999px;padding:1px 9px;' +
      'white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:100%}',
    '#ctx label{display:inline-flex;align-items:center;gap:4px;cursor:pointer}',
    '#banner{color:var(--qeld-warn);background:var(--qeld-warn-bg);border-bottom:1px solid var(--qeld-warn-ln);' +
      'padding:8px 12px;font-size:12px;line-height:1.7;flex:0 0 auto}',
    '#body{flex:1 1 auto;min-height:0;overflow:auto;padding:12px;line-height:1.75;overflow-wrap:anywhere;word-break:break-word}',
    '#body>*+*{margin-top:12px}',
    '.au{display:flex;align-items:center;gap:6px;font-size:10.5px;font-weight:700;color:var(--qeld-ink-3);margin-bottom:3px}',
    '.cp{margin-inline-start:auto;border:0;background:none;color:var(--qeld-ink-4);cursor:pointer;font-size:12px;padding:0 2px}',
    '.bub{background:var(--qeld-bg);border:1px solid var(--qeld-line);border-radius:12px;padding:9px 12px;text-align:start;' +
      'unicode-bidi:plaintext}',
    '.msg.user .bub{background:var(--qeld-g-800);border-color:var(--qeld-g-800);color:var(--qeld-on-accent)}',
    '.bub>*{margin:0}',
    '.bub>*+*{margin-top:6px}',
    '.bub ul,.bub ol{padding-inline-start:20px}',
    '.bub h4{font-size:14px;font-weight:800}',
    '.bub a{color:inherit;text-decoration:underline}',
    'code{background:var(--qeld-subtle);color:var(--qeld-ink);border-radius:4px;font-family:Consolas,monospace;font-size:12px;padding:0 4px}',
    'pre{background:var(--qeld-deep);color:var(--qeld-on-deep);border-radius:8px;padding:9px 11px;direction:ltr;text-align:left;' +
      'overflow-x:auto;white-space:pre}',
    'pre code{background:none;color:inherit;padding:0;font-family:Consolas,monospace}',
    '.ma{font-size:11.5px;opacity:.85}',
    '.tool{font-size:11px;color:var(--qeld-ink-3);background:var(--qeld-subtle);border-radius:7px;padding:4px 9px}',
    '.tool.bad{color:var(--qeld-err);background:var(--qeld-err-bg)}',
    '.card{border:1px solid var(--qeld-gold-ln);background:var(--qeld-gold-bg);border-radius:11px;overflow:hidden}',
    '.card .ch{background:var(--qeld-gold-hd);color:var(--qeld-gold-t);font-size:12.5px;font-weight:800;padding:7px 11px}',
    '.card table{width:100%;border-collapse:collapse;font-size:12px}',
    // Each cell in its own direction, all on the panel's side: English and Arabic rows in one column.
    '.card td{padding:5px 11px;border-top:1px solid var(--qeld-gold-ln);vertical-align:top;text-align:right}',
    '.card td.lb{width:38%;color:var(--qeld-ink-4)}',
    '.card .cbd{padding:8px 11px}',
    '.card .cbd>strong{display:block;text-align:right}',
    '.card .cb{display:flex;gap:8px;padding:8px 11px}',
    '.card.faq{border-color:var(--qeld-faq-ln);background:var(--qeld-faq-bg)}',
    '.card.faq .ch{background:var(--qeld-faq-hd);color:var(--qeld-g-800)}',
    '.card .src{font-size:11px;color:var(--qeld-ink-4)}',
    '.btn{border-radius:8px;padding:6px 13px;font-size:12.5px;font-weight:700;border:0;cursor:pointer}',
    '.btn.pri{background:var(--qeld-g-700);color:var(--qeld-on-accent)}',
    '.btn.pri:hover{background:var(--qeld-g-800)}',
    '.btn.sec{background:var(--qeld-soft);color:var(--qeld-g-700)}',
    '.btn.sec:hover{background:var(--qeld-soft-2)}',
    '.btn.out{display:block;background:var(--qeld-bg);border:1px solid var(--qeld-line-2);color:var(--qeld-g-700);margin-top:6px}',
    '.btn:disabled{opacity:.55;cursor:default}',
    '.note{padding:14px;text-align:center;color:var(--qeld-ink-3);line-height:1.9}',
    '.err{color:var(--qeld-err);background:var(--qeld-err-bg);border:1px solid var(--qeld-err-ln);border-radius:9px;' +
      'padding:8px 11px;font-size:12.5px}',
    '.prog{font-size:12px;color:var(--qeld-ink-3)}',
    '.prog::after{content:"";animation:qel-dots 1.2s steps(1,end) infinite}',
    '@keyframes qel-dots{0%{content:""}25%{content:"."}50%{content:".."}75%{content:"..."}}',
    '.ft{border-top:1px solid var(--qeld-line-2);background:var(--qeld-bg);padding:9px 10px;display:flex;' +
      'flex-direction:column;gap:7px;flex:0 0 auto}',
    '#skills,#atts{display:flex;flex-wrap:wrap;gap:6px}',
    '#skills:empty,#atts:empty{display:none}',
    '.sk{background:var(--qeld-subtle);border:1px solid var(--qeld-line);border-radius:999px;padding:3px 10px;' +
      'font-size:11.5px;color:var(--qeld-g-800);cursor:pointer}',
    '.sk:hover{background:var(--qeld-soft-2)}',
    '.at{display:inline-flex;align-items:center;gap:6px;background:var(--qeld-subtle);border-radius:7px;padding:3px 8px;' +
      'font-size:11.5px;color:var(--qeld-ink)}',
    '.at.bad{color:var(--qeld-err);background:var(--qeld-err-bg)}',
    '.at .x{border:0;background:none;color:var(--qeld-err);cursor:pointer;padding:0;font-size:11.5px}',
    '#ta{display:block;width:100%;border:1px solid var(--qeld-line);border-radius:10px;padding:9px 11px;font-size:13.5px;' +
      'line-height:1.6;height:46px;min-height:46px;max-height:170px;background:var(--qeld-bg-2);color:var(--qeld-ink);' +
      'resize:none;outline:none;margin:0;unicode-bidi:plaintext}',
    '#ta:focus{border-color:var(--qeld-gold);box-shadow:0 0 0 3px var(--qeld-ring);background:var(--qeld-bg)}',
    '.row{display:flex;align-items:center;gap:6px}',
    '#quota{margin-inline-start:auto;font-size:10.5px;color:var(--qeld-ink-4)}',
    '#quota.tight{color:var(--qeld-warn);font-weight:700}',
    '#hist{position:absolute;top:48px;left:8px;right:8px;background:var(--qeld-bg);border:1px solid var(--qeld-line);' +
      'border-radius:11px;box-shadow:0 12px 32px var(--qeld-sh-2);max-height:60%;overflow:auto;z-index:4}',
    '#hist .cv,#hist .none{padding:8px 11px;border-bottom:1px solid var(--qeld-line);font-size:12.5px}',
    '#hist .cv{cursor:pointer}',
    '#hist .cv:hover{background:var(--qeld-hover)}',
    '#hist .cv.on{background:var(--qeld-subtle);font-weight:700}'
  ].join('\n');

  // What this piece offers the other pieces.
  Q.styles = { LAUNCH_GAP: LAUNCH_GAP, pageCss: pageCss, PANEL_CSS: PANEL_CSS };
})(QEL_NS);
