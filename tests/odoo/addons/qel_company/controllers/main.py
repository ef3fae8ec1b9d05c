import secrets

from markupsafe import escape

from odoo import http
from odoo.http import request

PAGE = """<!DOCTYPE html>
<html lang="ar" dir="rtl">
<head><meta charset="utf-8"><title>الحضور</title></head>
<body>
<h1>الحضور</h1>
<p id="qel_user_name">%s</p>
<button type="button" id="qel_checkin_btn">تسجيل الحضور</button>
<p><a id="qel_open_odoo" href="/odoo">فتح النظام</a></p>
</body>
</html>
"""


def _json(value, status=200):
    return request.make_json_response(value, status=status)


class QelCompany(http.Controller):
    # ---- the attendance page ---------------------------------------------------------------------

    @http.route('/qel/checkin', type='http', auth='user', methods=['GET'])
    def checkin(self):
        return request.make_response(PAGE % escape(request.env.user.name),
                                     headers=[('Content-Type', 'text/html; charset=utf-8')])

    # ---- the device API --------------------------------------------------------------------------

    @http.route('/qel/screenshot/enroll', type='http', auth='user', methods=['POST'], csrf=False)
    def enroll(self, machine_fingerprint='', device_name='', agent_version='', **_):
        fp = machine_fingerprint or ''
        if len(fp) != 64 or any(c not in '0123456789abcdef' for c in fp):
            return _json({'ok': False, 'error': 'بصمة الجهاز مفقودة أو غير صالحة'})
        Device = request.env['qel.device'].sudo()
        device = Device.search([('fingerprint', '=', fp)], limit=1)
        if device and device.user_id != request.env.user:
            return _json({'ok': False, 'error': 'هذا الجهاز مسجّل باسم موظف آخر'})
        if not device:
            device = Device.create({'fingerprint': fp, 'user_id': request.env.user.id})
        key = secrets.token_hex(20)
        device.write({'name': device_name[:200], 'agent_version': agent_version[:100], 'key': key})
        return _json({'ok': True, 'api_key': key, 'device_id': device.id,
                      'needs_approval': device.state == 'pending'})

    def _device(self):
        key = (request.httprequest.headers.get('X-Device-Key') or '').strip()
        if not key:
            return None, _json({'ok': False, 'reason': 'no_key'}, 401)
        device = request.env['qel.device'].sudo().search([('key', '=', key)], limit=1)
        if not device:
            return None, _json({'ok': False, 'reason': 'unknown_key'}, 401)
        if device.state == 'pending':
            return None, _json({'ok': False, 'reason': 'pending_approval'}, 401)
        if device.state == 'refused':
            return None, _json({'ok': False, 'reason': 'device_revoked'}, 401)
        return device, None

    @http.route('/qel/screenshot/config', type='http', auth='none', methods=['POST'], csrf=False)
    def config(self, **_):
        device, refusal = self._device()
        if refusal:
            return refusal
        return _json({'ok': True, 'reason': 'ok', 'capture_now': device.capture_now})

    @http.route('/qel/screenshot/heartbeat', type='http', auth='none', methods=['POST'], csrf=False)
    def heartbeat(self, **_):
        device, refusal = self._device()
        if refusal:
            return refusal
        device.heartbeats += 1
        return _json({'ok': True})

    @http.route('/qel/screenshot/upload', type='http', auth='none', methods=['POST'], csrf=False)
    def upload(self, **_):
        device, refusal = self._device()
        if refusal:
            return refusal
        image = request.httprequest.files.get('image')
        if not image or not image.filename:
            return _json({'ok': False, 'error': 'no image part'}, 400)
        device.uploads += 1
        return _json({'ok': True, 'id': device.uploads})

    # ---- the assistant ---------------------------------------------------------------------------
    # Held in the server process: a conversation per question, whose run ends at its first poll
    # with a reply that quotes the question.

    _conversations = {}
    _runs = {}
    _next = [100]

    def _id(self):
        self._next[0] += 1
        return self._next[0]

    def _conversation(self, cid):
        conv = self._conversations.get(cid)
        return conv if conv and conv['uid'] == request.env.uid else None

    @http.route('/qel_ai/init', type='json', auth='user')
    def ai_init(self, **_):
        mine = [c for c in self._conversations.values() if c['uid'] == request.env.uid]
        return {
            'enabled': True, 'can_send': True, 'message': '', 'user_name': request.env.user.name,
            'assistants': [{'id': 1, 'badge': '🤖', 'name': 'المساعد العام'}],
            'conversations': [{'id': c['id'], 'name': c['name']} for c in reversed(mine)],
            'skills': [], 'default_assistant': 1,
            'quota': {'day': {'used': 0, 'limit': 100000}, 'questions_today': 0, 'max_questions_today': 50},
        }

    @http.route('/qel_ai/conversation/new', type='json', auth='user')
    def ai_new(self, provider_id=None, **_):
        conv = {'id': self._id(), 'uid': request.env.uid, 'name': '', 'messages': []}
        self._conversations[conv['id']] = conv
        return {'conversation': {'id': conv['id'], 'name': ''}}

    @http.route('/qel_ai/conversation/update', type='json', auth='user')
    def ai_update(self, conversation_id=None, **_):
        return {'ok': bool(self._conversation(conversation_id))}

    @http.route('/qel_ai/conversation/messages', type='json', auth='user')
    def ai_messages(self, conversation_id=None, after=0, **_):
        conv = self._conversation(conversation_id)
        if not conv:
            return {'error': 'المحادثة غير موجودة.'}
        after = after if isinstance(after, int) else 0
        return {'messages': [m for m in conv['messages'] if m['id'] > after], 'pending_actions': [],
                'active_run': False}

    @http.route('/qel_ai/send', type='json', auth='user')
    def ai_send(self, message='', conversation_id=None, **_):
        text = message if isinstance(message, str) else ''
        if len(text) > 12000:
            return {'error': 'الرسالة أطول من 12000 محرف.'}
        conv = self._conversation(conversation_id) if conversation_id is not None else None
        if conversation_id is not None and not conv:
            return {'error': 'المحادثة غير موجودة.'}
        if not conv:
            conv = {'id': self._id(), 'uid': request.env.uid, 'name': text[:40], 'messages': []}
            self._conversations[conv['id']] = conv
        user = {'id': self._id(), 'role': 'user', 'content': text, 'author': request.env.user.name, 'attachments': []}
        conv['messages'].append(user)
        run = {'id': self._id(), 'conversation': conv['id'], 'reply': 'إجابة المساعد على: ' + text[:200]}
        self._runs[run['id']] = run
        return {'conversation': {'id': conv['id'], 'name': conv['name']}, 'user_message': user, 'run_id': run['id']}

    @http.route('/qel_ai/poll', type='json', auth='user')
    def ai_poll(self, run_id=None, after=0, **_):
        run = self._runs.get(run_id)
        conv = self._conversation(run['conversation']) if run else None
        if not conv:
            return {'error': 'التشغيل غير موجود.'}
        if run.get('reply'):
            conv['messages'].append({'id': self._id(), 'role': 'assistant', 'content': run.pop('reply'),
                                     'author': '', 'attachments': []})
        after = after if isinstance(after, int) else 0
        return {'messages': [m for m in conv['messages'] if m['id'] > after], 'pending_actions': [],
                'progress': '', 'state': 'finished', 'answer': ''}

    @http.route('/qel_ai/cancel', type='json', auth='user')
    def ai_cancel(self, run_id=None, **_):
        return {'ok': self._runs.pop(run_id, None) is not None}
