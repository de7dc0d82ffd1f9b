#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader hears of one process, as JSON lines on stdout.

Started by the test with the process id of the program it watches. Prints
"ready" once its listeners are registered, then one line for each event of
that process that a screen reader acts on, with what the event's object
says at the time. Commands on stdin, each answered on one line:
  focused       the names of the program's objects that report the focus
  value NAME    the value, minimum and maximum of the object named NAME
Exits 3 when AT-SPI cannot be used from Python here.
"""
import json
import warnings
import sys

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as missing:
    print(f"no AT-SPI for Python: {missing}", flush=True)
    sys.exit(3)

pid = int(sys.argv[1])
# get_value_iface is the one of its names that every release has.
warnings.simplefilter("ignore", DeprecationWarning)
EVENTS = [
    "object:state-changed:focused",
    "object:state-changed:showing",
    "object:announcement",
    "object:property-change:accessible-value",
    "object:property-change:accessible-name",
]


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def objects(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))


def on_event(event):
    source = event.source
    try:
        if source.get_process_id() != pid:
            return
        record = {"event": event.type, "detail1": event.detail1, "name": source.get_name(),
                  "role": source.get_role_name()}
        if event.type.startswith("object:announcement"):
            record["text"] = event.any_data if isinstance(event.any_data, str) else str(event.any_data)
        say(record)
    except GLib.Error as error:
        say({"event": event.type, "error": str(error)})


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Atspi.event_quit()
        return False
    words = line.split(maxsplit=1)
    try:
        app = application()
        if words and words[0] == "focused":
            say({"focused": [node.get_name() for node in objects(app)
                             if node.get_state_set().contains(Atspi.StateType.FOCUSED)] if app else None})
        elif words and words[0] == "value":
            found = None
            for node in objects(app) if app else []:
                if node.get_name() == words[1].strip():
                    value = node.get_value_iface()
                    if value is not None:
                        found = [value.get_current_value(), value.get_minimum_value(), value.get_maximum_value()]
            say({"value": found})
        else:
            say({"unknown": line.strip()})
    except GLib.Error as error:
        say({"error": str(error)})
    return True


listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_command)
say("ready")
Atspi.event_main()
