(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var STATUS_WORDS = Q.texts.STATUS_WORDS, T = Q.texts.T, SKILLS_MAX = Q.texts.SKILLS_MAX;
  var el = Q.markdown.el, own = Q.markdown.own, renderTree = Q.markdown.renderTree,
    fileName = Q.markdown.fileName, AUTO = Q.markdown.AUTO;

  // ---- the panel's parts as trees of plain nodes, drawn from the state record -------------------

  function button(cls, text, act, id, title) {
    var a = { type: 'button', 'data-act': act };
    if (id !== undefined && id !== null) a['data-id'] = String(id);
    if (title) a.title = title;
    return el('button', cls, [text], a);
  }

  function messageModel(m, userName) {
    if (m.role === 'tool') {
      var bad = m.status === 'denied' || m.status === 'error';
      var word = Object.prototype.hasOwnProperty.call(STATUS_WORDS, m.status) ? STATUS_WORDS[m.status] : '';
      return el('div', bad ? 'tool bad' : 'tool', [T.toolPrefix, m.tool_code ? own(m.tool_code) : T.toolDefault, T.toolSep + word]);
    }
    var user = m.role === 'user';
    var au = el('div', 'au', [el('span', '', [user ? own(m.author || userName || T.you) : T.assistant])]);
    if (!user && m.content && m.id) au.k.push(button('cp', T.copy, 'copy', m.id, T.copyTip));
    var bub = el('div', 'bub', renderTree(m.content));
    if (m.attachments && m.attachments.length) {
      var names = [T.attPrefix];
      m.attachments.forEach(function (a, i) { if (i) names.push(T.attJoin); names.push(fileName(a.name)); });
      bub.k.push(el('div', 'ma', names));
    }
    if (m.ui_action && m.id) bub.k.push(button('btn out', T.openInOdoo, 'ui', m.id));
    return el('div', user ? 'msg user' : 'msg asst', [au, bub]);
  }

  function cardModel(p) {
    var k = [el('div', 'ch', [T.cardPrefix, own(p.preview.title || p.tool_code)])];
    if (p.preview.lines.length) {
      k.push(el('table', '', [el('tbody', '', p.preview.lines.map(function (l) {
        return el('tr', '', [el('td', 'lb', [l.label], AUTO), el('td', '', [l.value], AUTO)]);
      }))]));
    }
    k.push(el('div', 'cb', [button('btn pri', T.approve, 'approve', p.id), button('btn sec', T.refuse, 'refuse', p.id)]));
    return el('div', 'card', k);
  }

  function faqModel(f) {
    var body = [el('strong', '', [f.name], AUTO)].concat(renderTree(f.body));
    if (f.space) body.push(el('div', 'src', [T.faqSpace, own(f.space)]));
    return el('div', 'card faq', [
      el('div', 'ch', [T.faqHead]),
      el('div', 'cbd', body),
      el('div', 'cb', [button('btn pri', T.faqEnough, 'faq-ok'), button('btn sec', T.faqAsk, 'faq-ask')])
    ]);
  }

  // The conversation body drawn from the state record.
  function bodyModel(s) {
    if (!s.booted) return [];
    if (!s.enabled) return [el('div', 'note', [s.message || T.notEnabled])];
    var out = [];
    if (s.error) out.push(el('div', 'err', [s.error], { role: 'alert' }));
    if (!s.messages.length && !s.busy && !s.faq) out.push(el('div', 'note', [el('div', '', [T.empty1]), el('div', '', [T.empty2])]));
    s.messages.forEach(function (m) { out.push(messageModel(m, s.userName)); });
    if (s.partial) {
      out.push(el('div', 'msg asst', [el('div', 'au', [el('span', '', [T.assistant])]), el('div', 'bub', renderTree(s.partial))]));
    }
    s.pending.forEach(function (p) { out.push(cardModel(p)); });
    if (s.faq) out.push(faqModel(s.faq));
    if (s.busy) out.push(el('div', 'prog', [s.progress || T.thinking]));
    return out;
  }

  function skillsModel(s) {
    if (!s.enabled || s.messages.length) return [];
    return s.skills.slice(0, SKILLS_MAX).map(function (sk, i) {
      return button('sk', (sk.badge || T.skillBadge) + ' ' + sk.name, 'skill', i, sk.description);
    });
  }

  function attachmentsModel(s) {
    return s.attachments.map(function (a) {
      var failed = a.state === 'failed';
      var label = failed ? [T.attFailedPrefix, fileName(a.name), T.attFailed] : [T.attPrefix, fileName(a.name)];
      var attrs = failed && a.error ? { title: a.error } : null;
      return el('span', failed ? 'at bad' : 'at', [el('span', '', label), button('x', T.attRemove, 'att-x', a.id)], attrs);
    });
  }

  function historyModel(s) {
    if (!s.conversations.length) return [el('div', 'none', [T.convEmpty])];
    return s.conversations.map(function (c) {
      return el('div', c.id === s.convId ? 'cv on' : 'cv', [c.name || T.convNameless], { 'data-act': 'conv', 'data-id': String(c.id) });
    });
  }

  // What this piece offers the other pieces.
  Q.models = {
    bodyModel: bodyModel, skillsModel: skillsModel, attachmentsModel: attachmentsModel,
    historyModel: historyModel
  };
})(QEL_NS);
