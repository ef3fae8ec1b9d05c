# The company's own routes, as the test world's real Odoo serves them: the attendance page, the
# device API and the assistant's routes. Only for tests.
{
    'name': 'QEL company routes (test world)',
    'version': '18.0.1.0',
    'license': 'LGPL-3',
    'depends': ['web', 'hr_attendance'],
    'data': ['security/ir.model.access.csv', 'data/report_url.xml'],
    'installable': True,
}
