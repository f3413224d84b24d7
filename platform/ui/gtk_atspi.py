#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
# What a screen reader finds in the windows of Capacity Extender, over AT-SPI: run by the window
# tests (GtkWindow_test.cpp) on a display and a session bus of their own while the program runs.
# It works the windows through their accessible actions only, as an assistive technology does,
# and prints one line for each thing it reads or does:
#   NODE <depth> <role> name=<name> description=<description> actions=<a,b> keys=<k;k>
#   BAR <description>                 the layout bar's description after a step
#   ALERT <name> texts=<t|t>          an alert that came up, with its texts
#   DONE                              every step was taken
# Steps (argv): tree | choose ITEM | click NAME | dismiss | menu NAME | wait-gone
# Every wait is for an AT-SPI event (a window, a child, a changed description), with one
# generous guard; a step that finds nothing to work ends the script with status 1.
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The bindings mark some of the calls below as old; they are the ones this at-spi2 answers.
warnings.filterwarnings("ignore", category=DeprecationWarning)

GUARD_MS = 60000


def fail(why):
    print("FAIL " + why, flush=True)
    sys.exit(1)


def children(node):
    try:
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return []


def walk(node, depth=0):
    yield node, depth
    for child in children(node):
        if child is not None:
            yield from walk(child, depth + 1)


def role(node):
    return node.get_role_name()


def actions(node):
    action = node.get_action_iface()
    if action is None:
        return [], []
    n = action.get_n_actions()
    return [action.get_action_name(i) for i in range(n)], [action.get_key_binding(i) for i in range(n)]


def wait_until(found, events):
    """Runs the main loop until found() answers something, looking again at each event."""
    value = found()
    if value:
        return value
    loop = GLib.MainLoop()
    result = []

    def check(_event=None):
        v = found()
        if v and not result:
            result.append(v)
            loop.quit()

    listener = Atspi.EventListener.new(check)
    for e in events:
        listener.register(e)
    guard = []

    def give_up():
        guard.append(True)
        loop.quit()
        return False

    timer = GLib.timeout_add(GUARD_MS, give_up)
    # Events that came before the listener: one more look once the loop runs.
    GLib.idle_add(lambda: check() or False)
    loop.run()
    if not guard:
        GLib.source_remove(timer)
    for e in events:
        listener.deregister(e)
    return result[0] if result else None


def application():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app is None:
            continue
        for frame in children(app):
            if frame is not None and role(frame) == "frame" and frame.get_name() == "Capacity Extender":
                return app
    return None


APP_EVENTS = ["object:children-changed", "window:create", "window:activate", "object:state-changed:showing"]


def main_frame(app):
    for frame in children(app):
        if frame is not None and role(frame) == "frame" and frame.get_name() == "Capacity Extender":
            return frame
    return None


def find(root, wanted_role, name=None):
    for node, _ in walk(root):
        if role(node) == wanted_role and (name is None or node.get_name() == name):
            return node
    return None


def alert_of(app):
    for window in children(app):
        if window is not None and role(window) in ("alert", "dialog") and \
                window.get_state_set().contains(Atspi.StateType.SHOWING):
            return window
    return None


def print_tree(root):
    for node, depth in walk(root):
        names, keys = actions(node)
        print("NODE %d %s name=%s description=%s actions=%s keys=%s" % (
            depth, role(node), node.get_name(), node.get_description(), ",".join(names), ";".join(keys)),
            flush=True)


def do(node, action_name):
    action = node.get_action_iface()
    names, _ = actions(node)
    if action is None or action_name not in names:
        fail("%s %s has no action %s" % (role(node), node.get_name(), action_name))
    action.do_action(names.index(action_name))


def main(steps):
    app = wait_until(application, APP_EVENTS)
    if app is None:
        fail("the program's window never came on the accessibility bus")
    frame = main_frame(app)
    bar = find(frame, "image", None)
    for step in steps:
        word, _, rest = step.partition(" ")
        if word == "tree":
            print_tree(frame)
        elif word == "choose":
            popup = find(frame, "combo box")
            item = find(popup, "menu item", rest) if popup is not None else None
            if item is None:
                fail("no popup item " + rest)
            before = bar.get_description() if bar is not None else ""
            do(item, "click")
            if bar is not None:
                wait_until(lambda: bar.get_description() != before and bar.get_description(),
                           ["object:property-change:accessible-description"])
                print("BAR " + bar.get_description(), flush=True)
        elif word == "click":
            button = find(frame, "push button", rest)
            if button is None:
                fail("no button " + rest)
            do(button, "click")
        elif word == "menu":
            item = find(frame, "menu item", rest)
            if item is None:
                fail("no menu item " + rest)
            do(item, "click")
        elif word == "dismiss":
            alert = wait_until(lambda: alert_of(app), APP_EVENTS)
            if alert is None:
                fail("no alert came up")
            texts = [n.get_name() for n, _ in walk(alert) if role(n) == "label" and n.get_name()]
            print("ALERT %s texts=%s" % (alert.get_name(), "|".join(texts)), flush=True)
            ok = None
            for node, _ in walk(alert):
                if role(node) == "push button":
                    ok = node
            if ok is None:
                fail("the alert has no button")
            do(ok, "click")
            if not wait_until(lambda: alert_of(app) is None, APP_EVENTS + ["object:state-changed:visible"]):
                fail("the alert stayed")
        elif word == "about":
            about = wait_until(lambda: next((w for w in children(app) if w is not None and
                                             w.get_name() != "Capacity Extender" and role(w) == "frame" and
                                             w.get_state_set().contains(Atspi.StateType.SHOWING)), None),
                               APP_EVENTS)
            if about is None:
                fail("no About window came up")
            print_tree(about)
        elif word == "wait-gone":
            if not wait_until(lambda: application() is None, APP_EVENTS):
                fail("the program stayed")
        else:
            fail("unknown step " + step)
    print("DONE", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
