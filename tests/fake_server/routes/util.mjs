// Small reply builders shared by the route modules.

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function html(body, status = 200) {
  return { status, headers: { 'content-type': 'text/html; charset=utf-8' }, body };
}

export function json(value, status = 200) {
  return { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) };
}
