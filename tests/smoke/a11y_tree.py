#!/usr/bin/python3
"""Reads the agent's accessibility tree over AT-SPI, as a screen reader does.

  a11y_tree.py names     prints "role<TAB>name<TAB>showing" for every object
  a11y_tree.py focus-after COMMAND...  runs COMMAND, then prints "role<TAB>name" of
                         the last object that took the focus within 3 seconds;
                         popups are no children of the application in the tree, so
                         a screen reader follows them, as this does, by focus events
  a11y_tree.py focus-press NAME COMMAND...  runs COMMAND, then moves the focus with
                         Tab until the agent's object named NAME has it, and does its
                         default action, as a keyboard user reaches a popup's button
  a11y_tree.py press NAME  does the default action of the shown object named NAME
  a11y_tree.py type NAME TEXT  puts TEXT into the shown text field named NAME
  a11y_tree.py window-of NAME  prints "role<TAB>name" of the top-level window
                         that holds the shown object named NAME
  a11y_tree.py describe NAME  prints the description of the shown object named NAME
  a11y_tree.py extents NAME  prints "x y width height" on the screen of the shown
                         object named NAME, where a sighted user finds it
"""
import subprocess
import sys

import pyatspi
from gi.repository import GLib

APP_NAME = "Vumo"


def agent():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for index in range(node.childCount):
        yield from walk(node.getChildAtIndex(index), depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def focus_after(command):
    seen = []

    def on_focus(event):
        if not event.detail1:
            return
        source = event.source
        try:
            if source.getApplication().name != APP_NAME:
                return
        except Exception:  # an object gone by now
            return
        seen.append("%s\t%s" % (source.getRoleName(), source.name))

    def act():
        subprocess.call(command)
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(300, act)
    GLib.timeout_add(3300, lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    if not seen:
        return 1
    print(seen[-1])
    return 0


def focus_press(name, command):
    state = {"pressed": False, "tabs": 0}

    def tab():
        subprocess.call(["xdotool", "key", "Tab"])
        return False

    def on_focus(event):
        if not event.detail1 or state["pressed"]:
            return
        source = event.source
        try:
            if source.getApplication().name != APP_NAME:
                return
            if source.name == name:
                source.queryAction().doAction(0)
                state["pressed"] = True
                pyatspi.Registry.stop()
                return
        except Exception:  # an object gone by now
            return
        if state["tabs"] < 12:
            state["tabs"] += 1
            GLib.idle_add(tab)

    def act():
        subprocess.call(command)
        return False

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    GLib.timeout_add(300, act)
    GLib.timeout_add(10000, lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    return 0 if state["pressed"] else 1


def main():
    if sys.argv[1] == "focus-after":
        return focus_after(sys.argv[2:])
    if sys.argv[1] == "focus-press":
        return focus_press(sys.argv[2], sys.argv[3:])
    app = agent()
    if app is None:
        print("no application named %s on the accessibility bus" % APP_NAME, file=sys.stderr)
        return 3
    command = sys.argv[1]
    if command == "names":
        for node in walk(app):
            print("%s\t%s\t%s" % (node.getRoleName(), node.name, "showing" if showing(node) else "hidden"))
        return 0
    if command == "press":
        for node in walk(app):
            if node.name == sys.argv[2] and showing(node):
                node.queryAction().doAction(0)
                return 0
        return 1
    if command == "window-of":
        for window in (app.getChildAtIndex(index) for index in range(app.childCount)):
            for node in walk(window):
                if node.name == sys.argv[2] and showing(node):
                    print("%s\t%s" % (window.getRoleName(), window.name))
                    return 0
        return 1
    if command == "describe":
        for node in walk(app):
            if node.name == sys.argv[2] and showing(node):
                print(node.description)
                return 0
        return 1
    if command == "extents":
        for node in walk(app):
            if node.name == sys.argv[2] and showing(node):
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                print(box.x, box.y, box.width, box.height)
                return 0
        return 1
    if command == "type":
        for node in walk(app):
            if node.name == sys.argv[2] and showing(node):
                return 0 if node.queryEditableText().setTextContents(sys.argv[3]) else 1
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
