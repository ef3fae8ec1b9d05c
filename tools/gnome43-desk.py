#!/usr/bin/python3
# The hands and eyes of tools/gnome43-trial on GNOME 43: keys through mutter's remote-desktop
# interface (as a person types them; the session lives as long as this process), and pictures of
# the screen through the desktop portal. One command a line on standard input:
#   key NAME...      presses and releases each key (X keysym names: Return, Tab, Escape, space)
#   chord A B        holds A while B is pressed (Alt_L F4)
#   type TEXT        types Latin letters (their keysyms are their codes)
#   shot FILE        the screen as a PNG file
# Each command answers "ok ..." or "error ..." on standard output.
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

KEYSYMS = {'Return': 0xff0d, 'Tab': 0xff09, 'Escape': 0xff1b, 'space': 0x20, 'Alt_L': 0xffe9, 'F4': 0xffc1,
           'Super_L': 0xffeb, 'grave': 0x60, 'Shift_L': 0xffe1, 'F10': 0xffc7, 'Down': 0xff54, 'Left': 0xff51, 'Right': 0xff53}

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None, timeout=10000):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, timeout, None)


session = call('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop', 'org.gnome.Mutter.RemoteDesktop',
               'CreateSession', None, '(o)').unpack()[0]
call('org.gnome.Mutter.RemoteDesktop', session, 'org.gnome.Mutter.RemoteDesktop.Session', 'Start')


def keysym(name, down):
    call('org.gnome.Mutter.RemoteDesktop', session, 'org.gnome.Mutter.RemoteDesktop.Session', 'NotifyKeyboardKeysym',
         GLib.Variant('(ub)', (KEYSYMS[name], down)))


def shot(path):
    token = 'trial%d' % GLib.random_int()
    sender = bus.get_unique_name()[1:].replace('.', '_')
    handle = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_c, _s, _p, _i, _m, params):
        code, results = params.unpack()
        answer['code'] = code
        answer['uri'] = results.get('uri', '')
        loop.quit()

    sub = bus.signal_subscribe('org.freedesktop.portal.Desktop', 'org.freedesktop.portal.Request', 'Response', handle,
                               None, Gio.DBusSignalFlags.NONE, on_response)
    call('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop', 'org.freedesktop.portal.Screenshot',
         'Screenshot', GLib.Variant('(sa{sv})', ('', {'handle_token': GLib.Variant('s', token),
                                                      'interactive': GLib.Variant('b', False)})), '(o)', 30000)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    bus.signal_unsubscribe(sub)
    if answer.get('code') != 0:
        return 'error no picture (%s)' % answer.get('code')
    src = Gio.File.new_for_uri(answer['uri'])
    src.move(Gio.File.new_for_path(path), Gio.FileCopyFlags.OVERWRITE, None, None, None)
    return 'ok ' + path


print('ok ready', flush=True)
for line in sys.stdin:
    words = line.split()
    try:
        if not words:
            continue
        if words[0] == 'key':
            for name in words[1:]:
                keysym(name, True)
                keysym(name, False)
                GLib.usleep(150000)
            print('ok', flush=True)
        elif words[0] == 'chord':
            keysym(words[1], True)
            keysym(words[2], True)
            keysym(words[2], False)
            keysym(words[1], False)
            print('ok', flush=True)
        elif words[0] == 'type':
            for c in ' '.join(words[1:]):
                call('org.gnome.Mutter.RemoteDesktop', session, 'org.gnome.Mutter.RemoteDesktop.Session',
                     'NotifyKeyboardKeysym', GLib.Variant('(ub)', (ord(c), True)))
                call('org.gnome.Mutter.RemoteDesktop', session, 'org.gnome.Mutter.RemoteDesktop.Session',
                     'NotifyKeyboardKeysym', GLib.Variant('(ub)', (ord(c), False)))
                GLib.usleep(120000)
            print('ok', flush=True)
        elif words[0] == 'shot':
            print(shot(words[1]), flush=True)
        else:
            print('error unknown command', flush=True)
    except GLib.Error as e:
        print('error ' + e.message, flush=True)
