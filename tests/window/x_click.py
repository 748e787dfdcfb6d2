#!/usr/bin/env python3
"""Clicks the left button at screen position X Y on $DISPLAY through the XTest extension.

usage: x_click.py X Y     exit status 77 when libX11 or libXtst is missing
"""
import ctypes
import ctypes.util
import sys


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    names = [ctypes.util.find_library(n) for n in ("X11", "Xtst")]
    if not all(names):
        print("libX11 or libXtst is missing", file=sys.stderr)
        return 77
    xlib, xtst = (ctypes.CDLL(n) for n in names)
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    dpy = ctypes.c_void_p(display)
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
    xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
    xlib.XFlush(dpy)
    xlib.XSync(dpy, 0)
    xlib.XCloseDisplay(dpy)
    return 0


if __name__ == "__main__":
    sys.exit(main())
