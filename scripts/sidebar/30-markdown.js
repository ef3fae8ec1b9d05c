(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var safePath = Q.rules.safePath;

  // ---- renderer: a small Markdown subset, as a tree of plain nodes ----------------------------
  // A node is a text, or {t: tag, c: class, a: attributes, k: children}. The tree becomes DOM
  // nodes through toDom; no server text is ever parsed as mark-up.

  function el(t, c, k, a) {
    var n = { t: t };
    if (c) n.c = c;
    if (a) n.a = a;
    n.k = k || [];
    return n;
  }

  // A file name keeps its own left-to-right order inside the Arabic line
  // ("نافذة-2026-12-17-01-47-23.png", not "png.23-47-01-17-12-2026-نافذة").
  function fileName(name) { return el('bdi', '', [name], { dir: 'ltr' }); }

  // A server's text inside an Arabic line: its own direction, without reordering the line.
  function own(text) { return el('bdi', '', [text], { dir: 'auto' }); }
  // Every paragraph of the server's texts takes its direction from its first strong letter:
  // "How many orders today?" reads as written in the right-to-left panel, an Arabic one does too.
  var AUTO = { dir: 'auto' };

  function inline(text, atStart) {
    var out = [];
    var buf = '';
    function flush() { if (buf) { out.push(buf); buf = ''; } }
    var i = 0;
    while (i < text.length) {
      var ch = text.charAt(i);
      var prev = i === 0 ? (atStart ? '' : 'x') : text.charAt(i - 1);
      if (ch === '`') {
        var j = text.indexOf('`', i + 1);
        if (j > i + 1) { flush(); out.push(el('code', '', [text.slice(i + 1, j)])); i = j + 1; continue; }
      } else if (ch === '[') {
        var m = /^\[([^\]\n]+)\]\(([^()\n]*)\)/.exec(text.slice(i));
        if (m) {
          if (safePath(m[2])) {
            flush();
            out.push(el('a', 'lnk', inline(m[1], true), { href: m[2], 'data-act': 'link' }));
          } else {
            buf += m[0];
          }
          i += m[0].length;
          continue;
        }
      } else if (ch === '*' && text.charAt(i + 1) === '*') {
        var b = text.indexOf('**', i + 2);
        if (b > i + 2) { flush(); out.push(el('strong', '', inline(text.slice(i + 2, b), true))); i = b + 2; continue; }
      } else if (ch === '*' && (prev === '' || /[\s(]/.test(prev))) {
        var e = text.indexOf('*', i + 1);
        if (e > i + 1 && text.charAt(i + 1) !== ' ') {
          flush(); out.push(el('em', '', inline(text.slice(i + 1, e), true))); i = e + 1; continue;
        }
      }
      buf += ch;
      i++;
    }
    flush();
    return out;
  }

  function renderTree(text) {
    var lines = String(text === null || text === undefined ? '' : text).split(/\r?\n/);
    var out = [];
    var code = null;
    var list = null;
    lines.forEach(function (line) {
      if (/^\s*```/.test(line)) {
        if (code) { out.push(el('pre', '', [el('code', '', [code.join('')])], { dir: 'ltr' })); code = null; }
        else { code = []; list = null; }
        return;
      }
      if (code) { code.push(line + '\n'); return; }
      var h = /^\s*#{1,4}\s+(.+)$/.exec(line);
      var ul = /^\s*[-*+]\s+(.+)$/.exec(line);
      var ol = /^\s*\d+[.)]\s+(.+)$/.exec(line);
      if (h) { list = null; out.push(el('h4', '', inline(h[1], true), AUTO)); return; }
      if (ul || ol) {
        var tag = ul ? 'ul' : 'ol';
        if (!list || list.t !== tag) { list = el(tag, '', [], AUTO); out.push(list); }
        list.k.push(el('li', '', inline((ul || ol)[1], true), AUTO));
        return;
      }
      list = null;
      if (line.trim() === '') return;
      out.push(el('p', '', inline(line, true), AUTO));
    });
    if (code) out.push(el('pre', '', [el('code', '', [code.join('')])], { dir: 'ltr' }));
    return out;
  }

  // What this piece offers the other pieces.
  Q.markdown = { own: own, el: el, fileName: fileName, AUTO: AUTO, renderTree: renderTree };
})(QEL_NS);
