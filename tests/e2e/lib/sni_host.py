#!/usr/bin/python3
# A small StatusNotifierItem host for the scenarios: it owns the watcher's name on the session
# bus, as a desktop panel does, records the items that register, and does what a panel does
# with an item on request: read its properties and its exported menu, click a menu entry,
# ask for the context menu. One JSON object per line both ways (commands on standard input,
# events and replies on standard output).
#
#   {"cmd": "props"}                    -> {"reply": {...every org.kde.StatusNotifierItem property}}
#   {"cmd": "layout"}                   -> {"reply": [revision, [id, {props}, [children...]]]}
#   {"cmd": "menuprops"}                -> {"reply": {...every com.canonical.dbusmenu property}}
#   {"cmd": "click", "id": N}           -> {"reply": null}   (com.canonical.dbusmenu Event "clicked")
#   {"cmd": "call", "method": M, "args": [x, y]}  -> {"reply": null}   (Activate, ContextMenu, ...)
#
# Events: {"event": "ready"}, {"event": "registered", "service": S, "path": P},
# {"event": "unregistered", "service": S}, {"event": "signal", "name": N, "args": [...]}.
import json
import sys
import threading

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = {}  # service name -> object path
current = None  # (service, path) of the last item that registered


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def plain(value):
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, bytes):
        return list(value)
    return value


def on_item_vanished(_conn, service):
    if items.pop(service, None) is not None:
        bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemUnregistered",
                        GLib.Variant("(s)", (service,)))
        say({"event": "unregistered", "service": service})


def on_item_signal(_conn, _sender, _path, iface, name, params):
    say({"event": "signal", "interface": iface, "name": name, "args": plain(params)})


def on_call(_conn, sender, _path, _iface, method, params, invocation):
    global current
    if method == "RegisterStatusNotifierItem":
        (arg,) = params.unpack()
        # Some items register a path and are known by their connection's name.
        service, path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
        items[service] = path
        current = (service, path)
        Gio.bus_watch_name_on_connection(bus, service, Gio.BusNameWatcherFlags.NONE, None, on_item_vanished)
        for iface in (ITEM, MENU):
            bus.signal_subscribe(service, iface, None, None, None, Gio.DBusSignalFlags.NONE, on_item_signal)
        invocation.return_value(None)
        bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                        GLib.Variant("(s)", (service,)))
        say({"event": "registered", "service": service, "path": path, "sender": sender})
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(_conn, _sender, _path, _iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def call(dest, path, iface, method, args, reply_type=None):
    return bus.call_sync(dest, path, iface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def menu_path():
    service, path = current
    props = call(service, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")
    return props.unpack()[0]


def run_command(line):
    try:
        cmd = json.loads(line)
        if current is None:
            raise RuntimeError("no item has registered")
        service, path = current
        what = cmd.get("cmd")
        if what == "props":
            reply = call(service, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)), "(a{sv})")
            say({"reply": plain(reply.unpack()[0])})
        elif what == "layout":
            reply = call(service, menu_path(), MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            say({"reply": plain(reply)})
        elif what == "menuprops":
            reply = call(service, menu_path(), "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (MENU,)), "(a{sv})")
            say({"reply": plain(reply.unpack()[0])})
        elif what == "click":
            mp = menu_path()
            call(service, mp, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
            call(service, mp, MENU, "Event", GLib.Variant("(isvu)", (int(cmd["id"]), "clicked", GLib.Variant("i", 0), 0)))
            say({"reply": None})
        elif what == "call":
            x, y = cmd.get("args", [0, 0])
            call(service, path, ITEM, cmd["method"], GLib.Variant("(ii)", (int(x), int(y))))
            say({"reply": None})
        else:
            raise RuntimeError("unknown command " + str(what))
    except Exception as e:  # every failure goes back to the test as text
        say({"error": str(e)})


def read_commands():
    # A thread of its own reads the lines; each runs on the main loop, in order.
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(lambda l=line: run_command(l) and False)
    GLib.idle_add(lambda: loop.quit() and False)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
loop = GLib.MainLoop()


def on_name_acquired(*_args):
    say({"event": "ready"})


def on_name_lost(*_args):
    say({"error": "cannot own " + WATCHER})
    loop.quit()


Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, on_name_acquired, on_name_lost)
threading.Thread(target=read_commands, daemon=True).start()
loop.run()
