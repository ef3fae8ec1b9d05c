#!/usr/bin/python3
# A desktop notification server for the scenarios: owns org.freedesktop.Notifications on the
# session bus, as a desktop's notification daemon does, and prints every notification it is
# asked to show as one JSON line: {"event": "notify", "summary": S, "body": B}. First line:
# {"event": "ready"}. Its capabilities are the arguments, "body" when none are given (a server that
# reads markup in bodies says "body-markup").
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
last_id = 0


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    global last_id
    if method == "Notify":
        _app, _replaces, _icon, summary, body, _actions, _hints, _timeout = params.unpack()
        last_id += 1
        say({"event": "notify", "summary": summary, "body": body})
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (sys.argv[1:] or ["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("scenario", "qel-tests", "1", "1.2")))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, lambda *_: say({"event": "ready"}),
                               lambda *_: (say({"error": "cannot own " + NAME}), loop.quit()))
loop.run()
