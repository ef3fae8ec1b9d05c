(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T, LAUNCH_PLACE_MS = Q.texts.LAUNCH_PLACE_MS, TA_MAX = Q.texts.TA_MAX,
    TA_MIN = Q.texts.TA_MIN, STICK_PX = Q.texts.STICK_PX;
  var idOf = Q.rules.idOf, safePath = Q.rules.safePath, clampWidth = Q.rules.clampWidth,
    quotaText = Q.rules.quotaText, quotaTight = Q.rules.quotaTight;
  var renderTree = Q.markdown.renderTree;
  var bodyModel = Q.models.bodyModel, skillsModel = Q.models.skillsModel,
    attachmentsModel = Q.models.attachmentsModel, historyModel = Q.models.historyModel;
  var state = Q.setup.state, store = Q.setup.store, lastSig = Q.setup.lastSig, shared = Q.setup.shared;
  var notice = Q.run.notice;
  var send = Q.conversation.send, answerCard = Q.conversation.answerCard,
    newConversation = Q.conversation.newConversation, stopRun = Q.conversation.stopRun,
    chooseAssistantByUser = Q.conversation.chooseAssistantByUser,
    openConversation = Q.conversation.openConversation;
  var captureButton = Q.shots.captureButton, removeAttachment = Q.shots.removeAttachment;
  var openUiAction = Q.actions.openUiAction;
  var pageCss = Q.styles.pageCss, LAUNCH_GAP = Q.styles.LAUNCH_GAP, PANEL_CSS = Q.styles.PANEL_CSS;

  // ---- launcher and panel -----------------------------------------------------------------------

  // The plain-node tree as DOM nodes: texts are text nodes, never mark-up.
  function toDom(nodes) {
    var frag = document.createDocumentFragment();
    nodes.forEach(function (n) {
      if (typeof n === 'string') { frag.appendChild(document.createTextNode(n)); return; }
      var e = document.createElement(n.t);
      if (n.c) e.className = n.c;
      if (n.a) for (var k in n.a) e.setAttribute(k, n.a[k]);
      if (n.k.length) e.appendChild(toDom(n.k));
      frag.appendChild(e);
    });
    return frag;
  }

  function render(text) { return toDom(renderTree(text)); }

  function mountEnd(node) {
    (document.body || document.documentElement).appendChild(node);
  }

  function pageStyles() {
    if (document.getElementById('qel-ai-page-style')) return;
    var st = make('style', { id: 'qel-ai-page-style', text: pageCss() });
    (document.head || document.documentElement).appendChild(st);
  }

  // In the web client the launcher is an item of its top bar, beside the client's own: floating
  // over the page it would cover the client's controls (the chatter's send button, a kanban card's
  // corner) wherever they scroll to. Elsewhere (the attendance page) it floats in its corner.
  function launcherBar() {
    return document.querySelector('.o_main_navbar .o_menu_systray');
  }

  function placeLauncher() {
    if (!shared.launchEl) return;
    var bar = launcherBar();
    if (bar) {
      if (shared.launchEl.parentNode !== bar) bar.insertBefore(shared.launchEl, bar.firstChild);
    } else if (!shared.launchEl.isConnected || shared.launchEl.parentNode !== (document.body || document.documentElement)) {
      mountEnd(shared.launchEl);
    }
    shared.launchEl.classList.toggle('in-bar', !!bar);
  }

  function launcher() {
    if (!shared.launchEl) {
      shared.launchEl = make('button', { id: 'qel-ai-launch', type: 'button', title: T.launchTip, text: T.launch });
      shared.launchEl.addEventListener('click', function () { Q.start.open(); });
      // The client draws its bar after the document has loaded, and draws it again now and then.
      setInterval(placeLauncher, LAUNCH_PLACE_MS);
    }
    placeLauncher();
    markLauncher();
  }

  function markLauncher() {
    if (!shared.launchEl) return;
    var busy = !!state.runId || state.pending.length > 0;
    shared.launchEl.classList.toggle('busy', busy);
    var text = busy ? T.launchBusy : T.launch;
    if (shared.launchEl.textContent !== text) shared.launchEl.textContent = text;
    shared.launchEl.style.display = state.open ? 'none' : '';
    // The page layer's toasts start beside the launcher, never on it.
    var w = state.open ? 0 : shared.launchEl.offsetWidth;
    var root = document.documentElement;
    if (root) root.style.setProperty('--qel-ai-launch-w', w ? w + LAUNCH_GAP + 'px' : '0px');
  }

  function build() {
    if (shared.ui) return;
    shared.hostEl = make('div', { id: 'qel-ai-host' });
    var root = shared.hostEl.attachShadow({ mode: 'open' });
    var style = make('style', { text: PANEL_CSS });
    var panel = make('div', { id: 'panel' });
    var grip = make('div', { id: 'grip' });

    var hd = make('div', { cls: 'hd' });
    hd.appendChild(make('span', { cls: 'ttl', text: T.title }));
    var assist = make('select', { id: 'assist', title: T.assistTip });
    hd.appendChild(assist);
    hd.appendChild(make('span', { cls: 'sp' }));
    var bnew = make('button', { id: 'bnew', cls: 'ib', type: 'button', title: T.newTip, text: '＋' });
    var bhist = make('button', { id: 'bhist', cls: 'ib', type: 'button', title: T.histTip, text: '☰' });
    var bmode = make('button', { id: 'bmode', cls: 'ib', type: 'button', title: T.modeTip, text: '⇔' });
    var bclose = make('button', { id: 'bclose', cls: 'ib', type: 'button', title: T.closeTip, text: '✕' });
    [bnew, bhist, bmode, bclose].forEach(function (b) { hd.appendChild(b); });

    var ctx = make('div', { id: 'ctx' });
    var ctxbadge = make('span', { id: 'ctxbadge', text: T.ctxNone });
    var ctxlabel = make('label');
    var ctxchk = make('input', { id: 'ctxchk', type: 'checkbox' });
    ctxlabel.appendChild(ctxchk);
    ctxlabel.appendChild(document.createTextNode(T.ctxCheck));
    ctx.appendChild(ctxbadge);
    ctx.appendChild(ctxlabel);

    var banner = make('div', { id: 'banner', hidden: '' });
    var body = make('div', { id: 'body' });
    var hist = make('div', { id: 'hist', hidden: '' });

    var ft = make('div', { cls: 'ft' });
    var skills = make('div', { id: 'skills' });
    var atts = make('div', { id: 'atts' });
    var ta = make('textarea', { id: 'ta', rows: '1', dir: 'rtl', placeholder: T.placeholder });
    var row = make('div', { cls: 'row' });
    var bsend = make('button', { id: 'bsend', cls: 'btn pri', type: 'button', text: T.send });
    var bshot = make('button', { id: 'bshot', cls: 'btn sec', type: 'button', title: T.shotTip, text: T.shot });
    var bstop = make('button', { id: 'bstop', cls: 'btn sec', type: 'button', text: T.stop, hidden: '' });
    var quota = make('span', { id: 'quota' });
    [bsend, bshot, bstop, quota].forEach(function (b) { row.appendChild(b); });
    [skills, atts, ta, row].forEach(function (b) { ft.appendChild(b); });

    [grip, hd, ctx, banner, body, ft, hist].forEach(function (b) { panel.appendChild(b); });
    root.appendChild(style);
    root.appendChild(panel);
    shared.hostEl.style.cssText = 'all:initial;position:fixed;left:0;top:0;height:100%;z-index:2147482500;display:none;margin:0';
    mountEnd(shared.hostEl);

    shared.ui = {
      root: root, panel: panel, grip: grip, assist: assist, bnew: bnew, bhist: bhist, bmode: bmode, bclose: bclose,
      ctxbadge: ctxbadge, ctxchk: ctxchk, banner: banner, body: body, hist: hist, skills: skills, atts: atts, ta: ta,
      bsend: bsend, bshot: bshot, bstop: bstop, quota: quota
    };
    wire();
  }

  function focusInput() {
    if (!shared.ui) return;
    try { shared.ui.ta.focus(); } catch (e) { /* focus is a nicety */ }
  }

  function fitInput() {
    if (!shared.ui) return;
    var ta = shared.ui.ta;
    // Empty, the caret stands on the Arabic placeholder's side; the text then takes its own.
    ta.dir = /\S/.test(ta.value) ? 'auto' : 'rtl';
    ta.style.height = 'auto';
    ta.style.height = Math.min(TA_MAX, Math.max(TA_MIN, ta.scrollHeight + 2)) + 'px';
  }

  function copyText(text) {
    function done() { notice(T.copied); }
    function fallback() { notice(copyViaTextArea(text) ? T.copied : T.copyFailed); }
    writeClipboard(text, done, fallback);
  }

  function messageById(id) {
    var n = idOf(id);
    for (var i = 0; i < state.messages.length; i++) if (state.messages[i].id === n) return state.messages[i];
    return null;
  }

  function onBodyClick(ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest('[data-act]') : null;
    if (!t) return;
    var act = t.getAttribute('data-act');
    var id = t.getAttribute('data-id');
    if (act === 'link') {
      ev.preventDefault();
      var href = t.getAttribute('href');
      if (safePath(href)) {
        try {
          if (new URL(href, location.origin).origin === location.origin) location.assign(href);
        } catch (e) { /* not a path after all */ }
      }
      return;
    }
    if (act === 'copy') {
      var m = messageById(id);
      if (m) copyText(m.content);
    } else if (act === 'ui') {
      var um = messageById(id);
      if (um) openUiAction(um.ui_action);
    } else if (act === 'approve' || act === 'refuse') {
      answerCard(id, act === 'approve');
    } else if (act === 'faq-ok') {
      state.faq = null;
      draw(true);
    } else if (act === 'faq-ask') {
      var q = state.faq ? state.faq.question : '';
      state.faq = null;
      draw(true);
      if (q) send(q, true);
    }
  }

  var drag = null;

  function wire() {
    shared.ui.bnew.addEventListener('click', newConversation);
    shared.ui.bhist.addEventListener('click', function () { state.showHistory = !state.showHistory; draw(true); });
    shared.ui.bmode.addEventListener('click', function () {
      state.mode = state.mode === 'push' ? 'overlay' : 'push';
      store('qel_ai_sb_mode', state.mode);
      applyLayout();
      draw();
    });
    shared.ui.bclose.addEventListener('click', Q.start.close);
    shared.ui.bsend.addEventListener('click', function () { send(); });
    shared.ui.bshot.addEventListener('click', captureButton);
    shared.ui.bstop.addEventListener('click', stopRun);
    shared.ui.assist.addEventListener('change', function () { chooseAssistantByUser(idOf(shared.ui.assist.value)); draw(); });
    shared.ui.ctxchk.addEventListener('change', function () {
      state.sendContext = !!shared.ui.ctxchk.checked;
      store('qel_ai_sb_ctx', state.sendContext ? '1' : '0');
    });
    shared.ui.body.addEventListener('click', onBodyClick);
    shared.ui.hist.addEventListener('click', function (ev) {
      var row = ev.target && ev.target.closest ? ev.target.closest('[data-act="conv"]') : null;
      var id = row ? idOf(row.getAttribute('data-id')) : null;
      if (id) openConversation(id);
    });
    shared.ui.skills.addEventListener('click', function (ev) {
      var chip = ev.target && ev.target.closest ? ev.target.closest('[data-act="skill"]') : null;
      var sk = chip ? state.skills[Number(chip.getAttribute('data-id'))] : null;
      if (!sk) return;
      shared.ui.ta.value = sk.template;
      focusInput();
      fitInput();
    });
    shared.ui.atts.addEventListener('click', function (ev) {
      var x = ev.target && ev.target.closest ? ev.target.closest('[data-act="att-x"]') : null;
      if (x) removeAttachment(x.getAttribute('data-id'));
    });
    shared.ui.ta.addEventListener('input', fitInput);
    shared.ui.ta.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'enter' && !ev.shiftKey && !ev.isComposing && ev.keyCode !== 229) {
        ev.preventDefault();
        send();
      }
    });
    shared.ui.panel.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'escape') {
        ev.preventDefault();
        ev.stopPropagation();
        Q.start.close();
      }
    });
    shared.ui.grip.addEventListener('mousedown', function (ev) {
      if (ev.button !== 0) return;
      ev.preventDefault();
      var rs = document.documentElement.style;
      drag = { select: rs.userSelect, webkit: rs.webkitUserSelect };
      rs.userSelect = 'none';
      rs.webkitUserSelect = 'none';
      shared.ui.grip.classList.add('drag');
    });
    window.addEventListener('mousemove', function (ev) {
      if (!drag) return;
      state.width = clampWidth(ev.clientX);
      applyLayout();
    }, true);
    window.addEventListener('mouseup', function () {
      if (!drag) return;
      var rs = document.documentElement.style;
      rs.userSelect = drag.select;
      rs.webkitUserSelect = drag.webkit;
      drag = null;
      shared.ui.grip.classList.remove('drag');
      store('qel_ai_sb_width', state.width);
    }, true);
  }

  function applyLayout() {
    var root = document.documentElement;
    var push = state.open && state.mode === 'push';
    if (root) {
      root.style.setProperty('--qel-ai-w', push ? state.width + 'px' : '0px');
      // In both modes: the page layer's toasts stand beside the open panel, never over its controls.
      root.style.setProperty('--qel-ai-open-w', state.open ? state.width + 'px' : '0px');
      root.classList.toggle('qel-ai-push', push);
    }
    if (shared.hostEl) {
      shared.hostEl.style.display = state.open ? 'block' : 'none';
      shared.hostEl.style.width = state.width + 'px';
    }
    markLauncher();
  }

  function replaceWhenChanged(key, node, model, force) {
    var sig = JSON.stringify(model);
    if (!force && sig === lastSig[key]) return false;
    lastSig[key] = sig;
    node.replaceChildren(toDom(model));
    return true;
  }

  function drawPicker() {
    var sel = shared.ui.assist;
    if (sel.options.length !== state.assistants.length) {
      sel.replaceChildren();
      state.assistants.forEach(function (a) {
        var o = make('option', { value: String(a.id), text: (a.badge ? a.badge + ' ' : '') + a.name });
        sel.appendChild(o);
      });
    }
    sel.value = String(state.assistantId);
  }

  function draw(force) {
    markLauncher();
    if (!shared.ui) return;
    drawPicker();
    shared.ui.bhist.classList.toggle('on', state.showHistory);
    shared.ui.bmode.classList.toggle('on', state.mode === 'overlay');
    var badge = state.ctxLabel ? T.ctxPrefix + state.ctxLabel : T.ctxNone;
    if (shared.ui.ctxbadge.textContent !== badge) { shared.ui.ctxbadge.textContent = badge; shared.ui.ctxbadge.title = badge; }
    shared.ui.ctxchk.checked = state.sendContext;

    var banner = state.enabled && !state.canSend && state.message;
    shared.ui.banner.hidden = !banner;
    if (banner && shared.ui.banner.textContent !== state.message) shared.ui.banner.textContent = state.message;

    var b = shared.ui.body;
    var nearBottom = b.scrollHeight - b.scrollTop - b.clientHeight <= STICK_PX;
    var top = b.scrollTop;
    if (replaceWhenChanged('body', b, bodyModel(state), force)) b.scrollTop = nearBottom ? b.scrollHeight : top;

    replaceWhenChanged('skills', shared.ui.skills, skillsModel(state), false);
    replaceWhenChanged('atts', shared.ui.atts, attachmentsModel(state), false);

    var qt = quotaText(state.quota);
    if (shared.ui.quota.textContent !== qt) shared.ui.quota.textContent = qt;
    shared.ui.quota.classList.toggle('tight', quotaTight(state.quota));

    shared.ui.bstop.hidden = !state.busy;
    shared.ui.bsend.disabled = state.busy || !state.enabled || !state.canSend;
    shared.ui.hist.hidden = !state.showHistory;
    if (state.showHistory) replaceWhenChanged('hist', shared.ui.hist, historyModel(state), force);
  }

  // What this piece offers the other pieces.
  Q.panel = {
    launcher: launcher, render: render, pageStyles: pageStyles, draw: draw, build: build,
    focusInput: focusInput, fitInput: fitInput, applyLayout: applyLayout
  };
})(QEL_NS);
