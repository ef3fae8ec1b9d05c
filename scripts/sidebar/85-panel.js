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
    if (!launchEl) return;
    var bar = launcherBar();
    if (bar) {
      if (launchEl.parentNode !== bar) bar.insertBefore(launchEl, bar.firstChild);
    } else if (!launchEl.isConnected || launchEl.parentNode !== (document.body || document.documentElement)) {
      mountEnd(launchEl);
    }
    launchEl.classList.toggle('in-bar', !!bar);
  }

  function launcher() {
    if (!launchEl) {
      launchEl = make('button', { id: 'qel-ai-launch', type: 'button', title: T.launchTip, text: T.launch });
      launchEl.addEventListener('click', function () { open(); });
      // The client draws its bar after the document has loaded, and draws it again now and then.
      setInterval(placeLauncher, LAUNCH_PLACE_MS);
    }
    placeLauncher();
    markLauncher();
  }

  function markLauncher() {
    if (!launchEl) return;
    var busy = !!state.runId || state.pending.length > 0;
    launchEl.classList.toggle('busy', busy);
    var text = busy ? T.launchBusy : T.launch;
    if (launchEl.textContent !== text) launchEl.textContent = text;
    launchEl.style.display = state.open ? 'none' : '';
    // The page layer's toasts start beside the launcher, never on it.
    var w = state.open ? 0 : launchEl.offsetWidth;
    var root = document.documentElement;
    if (root) root.style.setProperty('--qel-ai-launch-w', w ? w + LAUNCH_GAP + 'px' : '0px');
  }

  function build() {
    if (ui) return;
    hostEl = make('div', { id: 'qel-ai-host' });
    var root = hostEl.attachShadow({ mode: 'open' });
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
    hostEl.style.cssText = 'all:initial;position:fixed;left:0;top:0;height:100%;z-index:2147482500;display:none;margin:0';
    mountEnd(hostEl);

    ui = {
      root: root, panel: panel, grip: grip, assist: assist, bnew: bnew, bhist: bhist, bmode: bmode, bclose: bclose,
      ctxbadge: ctxbadge, ctxchk: ctxchk, banner: banner, body: body, hist: hist, skills: skills, atts: atts, ta: ta,
      bsend: bsend, bshot: bshot, bstop: bstop, quota: quota
    };
    wire();
  }

  function focusInput() {
    if (!ui) return;
    try { ui.ta.focus(); } catch (e) { /* focus is a nicety */ }
  }

  function fitInput() {
    if (!ui) return;
    var ta = ui.ta;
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
    ui.bnew.addEventListener('click', newConversation);
    ui.bhist.addEventListener('click', function () { state.showHistory = !state.showHistory; draw(true); });
    ui.bmode.addEventListener('click', function () {
      state.mode = state.mode === 'push' ? 'overlay' : 'push';
      store('qel_ai_sb_mode', state.mode);
      applyLayout();
      draw();
    });
    ui.bclose.addEventListener('click', close);
    ui.bsend.addEventListener('click', function () { send(); });
    ui.bshot.addEventListener('click', captureButton);
    ui.bstop.addEventListener('click', stopRun);
    ui.assist.addEventListener('change', function () { chooseAssistantByUser(idOf(ui.assist.value)); draw(); });
    ui.ctxchk.addEventListener('change', function () {
      state.sendContext = !!ui.ctxchk.checked;
      store('qel_ai_sb_ctx', state.sendContext ? '1' : '0');
    });
    ui.body.addEventListener('click', onBodyClick);
    ui.hist.addEventListener('click', function (ev) {
      var row = ev.target && ev.target.closest ? ev.target.closest('[data-act="conv"]') : null;
      var id = row ? idOf(row.getAttribute('data-id')) : null;
      if (id) openConversation(id);
    });
    ui.skills.addEventListener('click', function (ev) {
      var chip = ev.target && ev.target.closest ? ev.target.closest('[data-act="skill"]') : null;
      var sk = chip ? state.skills[Number(chip.getAttribute('data-id'))] : null;
      if (!sk) return;
      ui.ta.value = sk.template;
      focusInput();
      fitInput();
    });
    ui.atts.addEventListener('click', function (ev) {
      var x = ev.target && ev.target.closest ? ev.target.closest('[data-act="att-x"]') : null;
      if (x) removeAttachment(x.getAttribute('data-id'));
    });
    ui.ta.addEventListener('input', fitInput);
    ui.ta.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'enter' && !ev.shiftKey && !ev.isComposing && ev.keyCode !== 229) {
        ev.preventDefault();
        send();
      }
    });
    ui.panel.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'escape') {
        ev.preventDefault();
        ev.stopPropagation();
        close();
      }
    });
    ui.grip.addEventListener('mousedown', function (ev) {
      if (ev.button !== 0) return;
      ev.preventDefault();
      var rs = document.documentElement.style;
      drag = { select: rs.userSelect, webkit: rs.webkitUserSelect };
      rs.userSelect = 'none';
      rs.webkitUserSelect = 'none';
      ui.grip.classList.add('drag');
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
      ui.grip.classList.remove('drag');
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
    if (hostEl) {
      hostEl.style.display = state.open ? 'block' : 'none';
      hostEl.style.width = state.width + 'px';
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
    var sel = ui.assist;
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
    if (!ui) return;
    drawPicker();
    ui.bhist.classList.toggle('on', state.showHistory);
    ui.bmode.classList.toggle('on', state.mode === 'overlay');
    var badge = state.ctxLabel ? T.ctxPrefix + state.ctxLabel : T.ctxNone;
    if (ui.ctxbadge.textContent !== badge) { ui.ctxbadge.textContent = badge; ui.ctxbadge.title = badge; }
    ui.ctxchk.checked = state.sendContext;

    var banner = state.enabled && !state.canSend && state.message;
    ui.banner.hidden = !banner;
    if (banner && ui.banner.textContent !== state.message) ui.banner.textContent = state.message;

    var b = ui.body;
    var nearBottom = b.scrollHeight - b.scrollTop - b.clientHeight <= STICK_PX;
    var top = b.scrollTop;
    if (replaceWhenChanged('body', b, bodyModel(state), force)) b.scrollTop = nearBottom ? b.scrollHeight : top;

    replaceWhenChanged('skills', ui.skills, skillsModel(state), false);
    replaceWhenChanged('atts', ui.atts, attachmentsModel(state), false);

    var qt = quotaText(state.quota);
    if (ui.quota.textContent !== qt) ui.quota.textContent = qt;
    ui.quota.classList.toggle('tight', quotaTight(state.quota));

    ui.bstop.hidden = !state.busy;
    ui.bsend.disabled = state.busy || !state.enabled || !state.canSend;
    ui.hist.hidden = !state.showHistory;
    if (state.showHistory) replaceWhenChanged('hist', ui.hist, historyModel(state), force);
  }

