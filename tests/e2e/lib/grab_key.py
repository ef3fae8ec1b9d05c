#!/usr/bin/python3
# Another X client that holds a key combination, as a desktop's own shortcut daemon does:
# grabs one physical key (keycode) with Control+Shift on the root window, prints "grabbed" once
# the server has accepted the grab, and keeps it until its standard input closes.
#
#   grab_key.py KEYCODE
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                         ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

errors = []
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


@HANDLER
def on_error(_display, event):
    # XErrorEvent: int type; Display*; XID resourceid; unsigned long serial; unsigned char error_code
    code = ctypes.cast(event, ctypes.POINTER(ctypes.c_ubyte))[ctypes.sizeof(ctypes.c_long) * 3 + 8]
    errors.append(code)
    return 0


x11.XSetErrorHandler(on_error)
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
CONTROL, SHIFT, GRAB_MODE_ASYNC = 1 << 2, 1 << 0, 1
x11.XGrabKey(display, int(sys.argv[1]), CONTROL | SHIFT, x11.XDefaultRootWindow(display), 0,
             GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
x11.XSync(display, 0)
if errors:
    sys.exit("grab refused, X error %d" % errors[0])
print("grabbed", flush=True)
sys.stdin.read()
