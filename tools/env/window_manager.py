#!/usr/bin/env python3
"""The test display's window manager: the least a display needs so that Wine's X11 driver need not wait.

Wine takes a captioned window to be managed, and each time it maps or hides one it first waits, on the window's
thread, for the manager to say (through the ICCCM WM_STATE property) that the window's last map or hide has been
seen; with no manager on the display every such wait runs out after two seconds. This one owns the root's
substructure redirection and, for the windows that are not override-redirect:
- maps a window that asks to be mapped and sets its WM_STATE to Normal (Iconic where the window asks to start
  so), and gives it the input focus where its WM_HINTS accept input (not where its _NET_WM_USER_TIME is 0: it
  asked to be shown without the focus). Wine's windows accept none that way and list WM_TAKE_FOCUS instead, which
  this manager does not send: Wine answers it by making the window the foreground one whenever the message
  arrives, by which time the program may have moved the focus on (an in-place editor opened in a dialog just
  shown loses it), and without a manager the display's focus was the program's and the tests' alone too;
- sets WM_STATE to Withdrawn when a window is unmapped (an X unmap or the client's withdrawal notice);
- carries out configure and circulate requests as they are asked.
It draws no frames and reparents nothing, so every window keeps the place and size its program gives it.

    window_manager.py READY_FILE

Once it owns the root it writes "ready" to READY_FILE; another manager already there ends it with status 2, the
display's end with status 1. Only libX11 (through ctypes) is needed.
"""
import ctypes
import ctypes.util
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, Union, byref, c_char_p, c_int, c_long, c_ubyte, c_uint,
                    c_ulong, c_void_p)

Window = Atom = Time = c_ulong

# X protocol constants (X.h, Xutil.h).
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20
UNMAP_NOTIFY, MAP_REQUEST, CONFIGURE_REQUEST, CIRCULATE_REQUEST = 18, 20, 23, 27
PLACE_ON_TOP = 0
BAD_ACCESS = 10
WITHDRAWN_STATE, NORMAL_STATE, ICONIC_STATE = 0, 1, 3
INPUT_HINT, STATE_HINT = 1 << 0, 1 << 1
REVERT_TO_PARENT = 2
CURRENT_TIME = 0
PROP_MODE_REPLACE = 0
ANY_PROPERTY_TYPE = 0
CONFIGURE_MASK = 0x7F  # x, y, width, height, border width, sibling, stack mode


class Header(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p)]


class MapRequest(Structure):
    _fields_ = Header._fields_ + [("parent", Window), ("window", Window)]


class ConfigureRequest(Structure):
    _fields_ = Header._fields_ + [("parent", Window), ("window", Window), ("x", c_int), ("y", c_int),
                                  ("width", c_int), ("height", c_int), ("border_width", c_int),
                                  ("above", Window), ("detail", c_int), ("value_mask", c_ulong)]


class CirculateRequest(Structure):
    _fields_ = Header._fields_ + [("parent", Window), ("window", Window), ("place", c_int)]


class Unmap(Structure):
    _fields_ = Header._fields_ + [("event", Window), ("window", Window), ("from_configure", c_int)]


class Event(Union):
    _fields_ = [("type", c_int), ("map_request", MapRequest), ("configure_request", ConfigureRequest),
                ("circulate_request", CirculateRequest), ("unmap", Unmap), ("pad", c_long * 24)]


class WindowChanges(Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("sibling", Window), ("stack_mode", c_int)]


class WMHints(Structure):
    _fields_ = [("flags", c_long), ("input", c_int), ("initial_state", c_int), ("icon_pixmap", c_ulong),
                ("icon_window", Window), ("icon_x", c_int), ("icon_y", c_int), ("icon_mask", c_ulong),
                ("window_group", c_ulong)]


class ErrorEvent(Structure):
    _fields_ = [("type", c_int), ("display", c_void_p), ("resourceid", c_ulong), ("serial", c_ulong),
                ("error_code", c_ubyte), ("request_code", c_ubyte), ("minor_code", c_ubyte)]


ERROR_HANDLER = CFUNCTYPE(c_int, c_void_p, POINTER(ErrorEvent))


def load_xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = c_void_p
    x.XOpenDisplay.argtypes = [c_char_p]
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [c_void_p]
    x.XInternAtom.restype = Atom
    x.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
    x.XSetErrorHandler.restype = c_void_p
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
    x.XSelectInput.argtypes = [c_void_p, Window, c_long]
    x.XSync.argtypes = [c_void_p, c_int]
    x.XNextEvent.argtypes = [c_void_p, POINTER(Event)]
    x.XMapWindow.argtypes = [c_void_p, Window]
    x.XRaiseWindow.argtypes = [c_void_p, Window]
    x.XLowerWindow.argtypes = [c_void_p, Window]
    x.XConfigureWindow.argtypes = [c_void_p, Window, c_uint, POINTER(WindowChanges)]
    x.XChangeProperty.argtypes = [c_void_p, Window, Atom, Atom, c_int, c_int, c_void_p, c_int]
    x.XGetWindowProperty.argtypes = [c_void_p, Window, Atom, c_long, c_long, c_int, Atom, POINTER(Atom),
                                     POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]
    x.XGetWMHints.restype = POINTER(WMHints)
    x.XGetWMHints.argtypes = [c_void_p, Window]
    x.XSetInputFocus.argtypes = [c_void_p, Window, c_int, Time]
    x.XFree.argtypes = [c_void_p]
    x.XFlush.argtypes = [c_void_p]
    return x


class Manager:
    def __init__(self, x, display):
        self.x, self.display = x, display
        self.root = x.XDefaultRootWindow(display)
        atom = lambda name: x.XInternAtom(display, name, 0)
        self.wm_state = atom(b"WM_STATE")
        self.user_time = atom(b"_NET_WM_USER_TIME")
        self.access_denied = False
        # A window may be gone by the time its request is carried out: such errors are expected, and Xlib's own
        # handler would end the program on them.
        self.on_error = ERROR_HANDLER(self.error)
        x.XSetErrorHandler(self.on_error)

    def error(self, _display, event):
        if event.contents.error_code == BAD_ACCESS:
            self.access_denied = True
        return 0

    def own_root(self):
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_REDIRECT | SUBSTRUCTURE_NOTIFY)
        self.x.XSync(self.display, 0)
        return not self.access_denied

    def set_state(self, window, state):
        value = (c_long * 2)(state, 0)  # the state and no icon window
        self.x.XChangeProperty(self.display, window, self.wm_state, self.wm_state, 32, PROP_MODE_REPLACE,
                               value, 2)

    def first_long(self, window, prop):
        kind, fmt, count, after, data = Atom(), c_int(), c_ulong(), c_ulong(), c_void_p()
        status = self.x.XGetWindowProperty(self.display, window, prop, 0, 1, 0, ANY_PROPERTY_TYPE, byref(kind),
                                           byref(fmt), byref(count), byref(after), byref(data))
        value = None
        if status == 0 and data.value:
            if fmt.value == 32 and count.value >= 1:
                value = ctypes.cast(data, POINTER(c_long))[0]
            self.x.XFree(data)
        return value

    def map(self, window):
        hints = self.x.XGetWMHints(self.display, window)
        takes_input, state = True, NORMAL_STATE
        if hints:
            if hints.contents.flags & INPUT_HINT:
                takes_input = bool(hints.contents.input)
            if hints.contents.flags & STATE_HINT and hints.contents.initial_state == ICONIC_STATE:
                state = ICONIC_STATE
            self.x.XFree(hints)
        self.set_state(window, state)
        self.x.XMapWindow(self.display, window)
        if state == NORMAL_STATE and takes_input and self.first_long(window, self.user_time) != 0:
            self.x.XSetInputFocus(self.display, window, REVERT_TO_PARENT, CURRENT_TIME)

    def configure(self, request):
        changes = WindowChanges(request.x, request.y, request.width, request.height, request.border_width,
                                request.above, request.detail)
        self.x.XConfigureWindow(self.display, request.window, request.value_mask & CONFIGURE_MASK,
                                byref(changes))

    def handle(self, event):
        kind = event.type
        if kind == MAP_REQUEST:
            self.map(event.map_request.window)
        elif kind == CONFIGURE_REQUEST:
            self.configure(event.configure_request)
        elif kind == CIRCULATE_REQUEST:
            request = event.circulate_request
            (self.x.XRaiseWindow if request.place == PLACE_ON_TOP else self.x.XLowerWindow)(
                self.display, request.window)
        elif kind == UNMAP_NOTIFY and event.unmap.event == self.root:
            # Both the server's notice and the client's synthetic one of ICCCM's withdrawal come here.
            self.set_state(event.unmap.window, WITHDRAWN_STATE)
        self.x.XFlush(self.display)

    def run(self):
        event = Event()
        while True:
            self.x.XNextEvent(self.display, byref(event))
            self.handle(event)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: window_manager.py READY_FILE")
    x = load_xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("window_manager.py: cannot open the display")
    manager = Manager(x, display)
    if not manager.own_root():
        print("window_manager.py: another window manager owns the display", file=sys.stderr)
        sys.exit(2)
    with open(sys.argv[1], "w", encoding="ascii") as ready:
        ready.write("ready\n")
    manager.run()  # until the display ends: Xlib then ends the program


if __name__ == "__main__":
    main()
