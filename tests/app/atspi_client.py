#!/usr/bin/python3
# An assistive tool for the accessibility tests: it finds a program on the
# accessibility bus by its process id, as a screen reader finds the window
# it reads, and runs commands on its editable objects through AT-SPI, the
# desktop's accessibility protocol over D-Bus (libatspi, as screen readers
# use it).
#
#   atspi_client.py PID COMMANDS
#
# COMMANDS is a JSON list; each command prints one line, "answer " and its
# result in JSON. An object is named by its panel (the name of the nearest named
# group around it) and its own name.
#   ["editables"]                      every editable object: panel, name,
#                                      role and the interfaces it offers
#   ["set", PANEL, NAME, TEXT]         EditableText.SetTextContents
#   ["insert", PANEL, NAME, AT, TEXT]  EditableText.InsertText
#   ["delete", PANEL, NAME, START, END] EditableText.DeleteText
#   ["text", PANEL, NAME]              Text.GetText of the whole text
# A call the object refuses gives {"error": MESSAGE}. The exit status is 0
# unless the program or an object could not be found.

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

WAIT_SECONDS = 20
GROUP_ROLES = {"panel", "grouping", "filler"}


def wait_for(find, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        found = find()
        if found:
            return found
        if time.monotonic() > deadline:
            sys.exit("atspi_client: no " + what + " after %d s" % WAIT_SECONDS)
        time.sleep(0.1)


def accessibility_bus_up():
    # The bus is announced on the session bus; asking for it before then
    # would have the session bus start another one.
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def program(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass  # a program that went meanwhile
    return None


def editables(node, panel="", out=None):
    if out is None:
        out = []
    if node is None:
        return out
    name = node.get_name() or ""
    role = node.get_role_name()
    if node.get_state_set().contains(Atspi.StateType.EDITABLE):
        out.append((panel, name, role, node))
    inner = name if role in GROUP_ROLES and name else panel
    for i in range(node.get_child_count()):
        editables(node.get_child_at_index(i), inner, out)
    return out


def run(app, command):
    verb = command[0]
    if verb == "editables":
        return [{"panel": p, "name": n, "role": r, "interfaces": sorted(o.get_interfaces())}
                for p, n, r, o in editables(app)]
    panel, name = command[1], command[2]
    matches = [o for p, n, _, o in editables(app) if p == panel and n == name]
    if len(matches) != 1:
        sys.exit("atspi_client: %d objects named %r in %r" % (len(matches), name, panel))
    target = matches[0]
    try:
        if verb == "set":
            return Atspi.EditableText.set_text_contents(target, command[3])
        if verb == "insert":
            text = command[4]
            return Atspi.EditableText.insert_text(target, command[3], text, len(text.encode()))
        if verb == "delete":
            return Atspi.EditableText.delete_text(target, command[3], command[4])
        if verb == "text":
            return Atspi.Text.get_text(target, 0, -1)
    except GLib.Error as e:
        return {"error": e.message}
    sys.exit("atspi_client: unknown command " + verb)


def main():
    pid = int(sys.argv[1])
    commands = json.loads(sys.argv[2])
    wait_for(accessibility_bus_up, "accessibility bus")
    app = wait_for(lambda: program(pid), "program with process id %d" % pid)
    # The program's objects are there once its window is.
    wait_for(lambda: editables(app), "editable object")
    for command in commands:
        print("answer " + json.dumps(run(app, command), ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
