(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T, CTX_WATCH_MS = Q.texts.CTX_WATCH_MS, VIEW_KINDS = Q.texts.VIEW_KINDS,
    SCREEN_CAP = Q.texts.SCREEN_CAP;
  var cutText = Q.rules.cutText;
  var state = Q.setup.state, currentRecord = Q.setup.currentRecord, alive = Q.setup.alive,
    shared = Q.setup.shared;

  // ---- context badge ----------------------------------------------------------------------------

  function checkContext() {
    var href = String(location.href);
    if (href === state.ctxUrl) return;
    state.ctxUrl = href;
    currentRecord().then(function (rec) {
      if (!alive() || state.ctxUrl !== href) return;
      var label = rec ? rec.model + ' #' + rec.id : '';
      if (label !== state.ctxLabel) { state.ctxLabel = label; Q.panel.draw(); }
    });
  }

  function startContextWatch() {
    clearInterval(shared.ctxTimer);
    checkContext();
    shared.ctxTimer = setInterval(function () {
      if (!alive()) { clearInterval(shared.ctxTimer); return; }
      checkContext();
    }, CTX_WATCH_MS);
  }

  // ---- screen reader ------------------------------------------------------------------------------

  function seen(node) {
    if (!node) return '';
    var t = typeof node.innerText === 'string' ? node.innerText : node.textContent;
    return String(t || '').replace(/\s+/g, ' ').trim();
  }

  function readActions(lines) {
    var status = seen(document.querySelector('.o_statusbar_status')).slice(0, 200);
    if (status) lines.push(T.scrStatus + status);
    var texts = [];
    ['.o_statusbar_buttons button', '.o_control_panel_main_buttons button', '.o_form_statusbar button'].forEach(function (sel) {
      var list = document.querySelectorAll(sel);
      for (var i = 0; i < list.length && texts.length < 12; i++) {
        var b = list[i];
        if (b.disabled || b.hasAttribute('disabled')) continue;
        var t = seen(b);
        if (!t || t.length > 40 || texts.indexOf(t) >= 0) continue;
        texts.push(t);
      }
    });
    if (texts.length) lines.push(T.scrButtons + texts.join(T.scrJoin));
  }

  function isLabel(node) {
    return !!(node && node.matches && node.matches('label, .o_form_label'));
  }

  function labelFor(form, widget) {
    var input = widget.querySelector('input, textarea, select');
    var id = input && input.id;
    if (id && !/["\\]/.test(id)) {
      var bound = form.querySelector('label[for="' + id + '"]');
      var t = seen(bound);
      if (t) return t;
    }
    var cell = widget.closest('.o_cell, .o_wrap_input, td');
    for (var i = 0, c = cell ? cell.previousElementSibling : null; c && i < 3; i++, c = c.previousElementSibling) {
      var lab = isLabel(c) ? c : c.querySelector('label, .o_form_label');
      var lt = seen(lab);
      if (lt) return lt;
    }
    return widget.getAttribute('data-tooltip') || widget.getAttribute('aria-label') || widget.getAttribute('name') || '';
  }

  function tableLine(cells) { return '| ' + cells.join(' | ') + ' |'; }

  function readScreen() {
    var lines = [];
    var crumb = seen(document.querySelector('.o_breadcrumb, .breadcrumb, .o_last_breadcrumb_item')).slice(0, 200);
    if (crumb) lines.push(T.scrPath + crumb);
    for (var i = 0; i < VIEW_KINDS.length; i++) {
      if (document.querySelector('.' + VIEW_KINDS[i][0])) { lines.push(T.scrView + VIEW_KINDS[i][1]); break; }
    }
    var facets = [];
    var fl = document.querySelectorAll('.o_searchview_facet');
    for (var f = 0; f < fl.length && f < 8; f++) { var ft = seen(fl[f]); if (ft) facets.push(ft); }
    if (facets.length) lines.push(T.scrFacets + facets.join(T.scrJoin));
    readActions(lines);
    lines.push('');

    var fields = 0;
    var form = document.querySelector('.o_form_view');
    if (form) {
      var widgets = form.querySelectorAll('.o_field_widget[name]');
      for (var w = 0; w < widgets.length && fields < 60; w++) {
        var text = seen(widgets[w]);
        if (!text) continue;
        lines.push('- ' + labelFor(form, widgets[w]) + ': ' + text.slice(0, 200));
        fields++;
      }
    }
    if (!fields) {
      var table = document.querySelector('.o_list_view table, .o_list_table');
      if (table) {
        var heads = [];
        var th = table.querySelectorAll('thead th');
        for (var h = 0; h < th.length && heads.length < 12; h++) { var ht = seen(th[h]); if (ht) heads.push(ht); }
        if (heads.length) lines.push(tableLine(heads));
        var rows = table.querySelectorAll('tr.o_data_row');
        for (var r = 0; r < rows.length && r < 15; r++) {
          var cells = [];
          var td = rows[r].querySelectorAll('td.o_data_cell');
          for (var c = 0; c < td.length && c < 12; c++) cells.push(seen(td[c]));
          if (cells.some(function (x) { return x; })) lines.push(tableLine(cells));
        }
      }
    }
    var out = lines.join('\n').trim();
    if (out.length > SCREEN_CAP) out = cutText(out, SCREEN_CAP - T.cutMark.length - 1) + '\n' + T.cutMark;
    return out;
  }

  function safeReadScreen() {
    try { return readScreen(); } catch (e) { return ''; }
  }

  // What this piece offers the other pieces.
  Q.context = {
    startContextWatch: startContextWatch, readActions: readActions, labelFor: labelFor,
    readScreen: readScreen, safeReadScreen: safeReadScreen
  };
})(QEL_NS);
