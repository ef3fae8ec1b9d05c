from odoo import fields, models


class QelDevice(models.Model):
    """A workstation enrolled by a user's session; HR approves it (a test writes `state`)."""
    _name = 'qel.device'
    _description = 'Enrolled workstation'

    name = fields.Char()
    fingerprint = fields.Char(index=True)
    user_id = fields.Many2one('res.users')
    key = fields.Char(index=True)
    agent_version = fields.Char()
    state = fields.Selection([('pending', 'Pending'), ('approved', 'Approved'), ('refused', 'Refused')],
                             default='pending')
    capture_now = fields.Boolean()
    heartbeats = fields.Integer()
    uploads = fields.Integer()
