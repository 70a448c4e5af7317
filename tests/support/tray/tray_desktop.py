#!/usr/bin/python3
"""The parts of a desktop that a tray program meets, on the test's private session bus.

- A StatusNotifier watcher (org.kde.StatusNotifierWatcher) with a host registered, which is what a
  Qt program looks for before it exports its tray item over D-Bus. Items that register are read:
  Status, Title, ToolTip, IconName, IconPixmap and the com.canonical.dbusmenu menu (GetLayout, with
  the revision it reports), again on every change the item announces. What the menu announced is
  counted since the item registered: its LayoutUpdated signals (and the highest revision they
  named) and its ItemsPropertiesUpdated signals (and how often each row id was named).
- A reader of the accessibility bus (AT-SPI), through which the program's windows are read and
  driven the way a screen reader would: press a button by its name, type into the text field that
  is showing, list the texts that are showing.

It speaks JSON lines: commands on standard input, answers and events on standard output.
  {"cmd": "item"}                          -> {"event": "item", ...}   (also sent on every change)
  {"cmd": "texts"}                         -> {"event": "texts", "texts": [[role, name], ...]}
  {"cmd": "press", "name": N}              -> {"event": "pressed", "ok": bool}
  {"cmd": "extents", "role": R}            -> {"event": "extents", "box": [x, y, w, h] or null}
  {"cmd": "extents", "name": N}            -> the same for the first showing node of that name
    (in screen pixels: where a test clicks and types)
  {"cmd": "states", "role": R}             -> {"event": "states", "nodes": [[role, name, [state, ...]], ...]}
    every showing node of that role with the states a test asks about (checked, focused, enabled)
  {"cmd": "text", "role": R}               -> {"event": "text", "text": T or null}: what the first showing
    node of that role holds (a text field's content)
  {"cmd": "click", "label": L}             -> {"event": "clicked", "ok": bool}: clicks the tray menu's
    row of that label, as a desktop's tray does when the user picks it
  {"cmd": "clickId", "id": I}              -> {"event": "clicked", "ok": bool}: clicks the row of that
    menu id, read earlier, as a panel does with the row the user saw (ok: an item is there to send to)
  {"cmd": "open"} / {"cmd": "close"}       -> {"event": "opened" / "closed", "ok": bool}: tells the menu
    that the panel shows it (AboutToShow of the root) or no longer does (the root's "closed" event), as
    a panel does when the user opens the menu and when it closes
  {"cmd": "act", "name": N, "action": A}   -> {"event": "acted", "ok": bool, "role": R, "actions": [...]}:
    the first showing node of that name, of any role (a menu button, a menu item), does its action
    of that name ("ShowMenu", "Press"), as a screen reader's activate does; its role and the names of
    its actions come back (empty when no node of that name shows); with "role", only a node of that
    role
  {"cmd": "focus", "name": N, "role": R}   -> {"event": "focused", "ok": bool}: the first showing node of
    that name (and role, when given) takes the keyboard (its GrabFocus), as a screen reader's focus
    command does
  {"cmd": "children", "role": R}          -> {"event": "children", "nodes": [[role, name], ...] or null}:
    the children of the first showing node of that role (null when none shows)
  {"cmd": "focusedNodes"}                  -> {"event": "focusedNodes", "nodes": [[role, name], ...]}:
    every showing node that reads as focused, of every role
  {"cmd": "listen"}                        -> {"event": "listening"}: from now on the events programs send
    on the accessibility bus are heard, as a screen reader hears them (it registers for them, and
    programs send only what someone listens to)
  {"cmd": "heard"}                         -> {"event": "heard", "events": [[kind, detail, value, role,
    name], ...]}: what was heard since the last "heard", oldest first; kind "state-changed" (detail:
    the state, value 1 or 0), "selection-changed" or "focus"
Only loopback: nothing here leaves the private bus.
"""

import json
import struct
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

WATCHER_XML = """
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

ATSPI_ACCESSIBLE = "org.a11y.atspi.Accessible"
# AT-SPI state bits (AtspiStateType): showing, and those a test reads.
STATE_SHOWING = 25
STATE_NAMES = {4: "checked", 8: "enabled", 12: "focused", 23: "selected"}

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path) of registered items
heard = {}  # what each item's menu announced since it registered (see fresh_heard)
a11y = None


def fresh_heard():
    return {"layoutUpdated": 0, "highestLayoutRevision": 0, "itemsPropertiesUpdated": 0, "updatedIds": {}}


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def call(name, path, iface, method, args, reply, connection=None):
    connection = connection or bus
    return connection.call_sync(name, path, iface, method, args, GLib.VariantType.new(reply) if reply else None,
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()


# ---- the watcher

def watcher_method(connection, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item names its bus name, or its object path on the caller's connection.
        where = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        if where not in items:
            items.append(where)
            heard[where] = fresh_heard()
            watch_item(where)
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (where[0] + where[1],)))
        invocation.return_value(None)
        schedule_report()
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def watcher_property(connection, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def forget_gone_items(connection, sender, path, iface, signal, params):
    # A watcher forgets the item of a program that ended: the next program's item is the one shown.
    name, _, new_owner = params.unpack()
    if new_owner:
        return
    gone = [where for where in items if where[0] == name]
    for where in gone:
        items.remove(where)
        heard.pop(where, None)
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemUnregistered",
                               GLib.Variant("(s)", (where[0] + where[1],)))


def watch_item(where):
    name, path = where
    for member in ("NewIcon", "NewToolTip", "NewStatus", "NewTitle", "NewAttentionIcon"):
        bus.signal_subscribe(name, ITEM, member, path, None, Gio.DBusSignalFlags.NONE,
                             lambda *a: schedule_report())
    bus.signal_subscribe(name, MENU, "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE,
                         lambda *a: on_layout_updated(where, a[5]))
    bus.signal_subscribe(name, MENU, "ItemsPropertiesUpdated", None, None, Gio.DBusSignalFlags.NONE,
                         lambda *a: on_properties_updated(where, a[5]))


def on_layout_updated(where, params):
    revision, _ = params.unpack()
    counts = heard.get(where)
    if counts is not None:
        counts["layoutUpdated"] += 1
        counts["highestLayoutRevision"] = max(counts["highestLayoutRevision"], revision)
    schedule_report()


def on_properties_updated(where, params):
    updated, _ = params.unpack()
    counts = heard.get(where)
    if counts is not None:
        counts["itemsPropertiesUpdated"] += 1
        for item_id, _ in updated:
            key = str(item_id)
            counts["updatedIds"][key] = counts["updatedIds"].get(key, 0) + 1
    schedule_report()


def pixmap_colour(pixmaps):
    """The most common opaque colour of the largest pixmap, as #rrggbb (ARGB32, network order)."""
    if not pixmaps:
        return None
    width, height, data = max(pixmaps, key=lambda p: p[0] * p[1])
    data = bytes(data)
    counts = {}
    for i in range(0, min(len(data), width * height * 4), 4):
        a, r, g, b = struct.unpack_from("BBBB", data, i)
        if a < 200:
            continue
        key = "#%02x%02x%02x" % (r, g, b)
        counts[key] = counts.get(key, 0) + 1
    return max(counts, key=counts.get) if counts else None


def menu_rows(layout):
    """The menu's rows in order: [label, enabled, kind] with separators as ["--", False, "separator"]."""
    rows = []
    for child in layout[2]:
        cid, props, _ = child
        if not props.get("visible", True):
            continue
        if props.get("type") == "separator":
            rows.append(["--", False, "separator", cid])
        else:
            rows.append([props.get("label", ""), props.get("enabled", True), "item", cid])
    return rows


def read_item():
    if not items:
        return None
    name, path = items[-1]
    props = call(name, path, PROPS, "GetAll", GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
    tooltip = props.get("ToolTip") or ("", [], "", "")
    out = {
        "event": "item",
        "status": props.get("Status"),
        "title": props.get("Title"),
        "iconName": props.get("IconName"),
        "iconColour": pixmap_colour(props.get("IconPixmap")),
        "toolTip": [tooltip[2], tooltip[3]],
        "menu": [],
        "heard": heard.get(items[-1], fresh_heard()),
    }
    menu_path = props.get("Menu")
    if menu_path:
        revision, layout = call(name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                "(u(ia{sv}av))")
        out["menu"] = menu_rows(layout)
        out["revision"] = revision
    return out


def send_click(name, menu_path, row_id):
    # Sent without waiting for the answer, as a desktop's panel does: a click that ends the program
    # ("Quit") may end it before it answers.
    bus.call(name, menu_path, MENU, "Event", GLib.Variant("(isvu)", (row_id, "clicked", GLib.Variant("i", 0), 0)),
             None, Gio.DBusCallFlags.NONE, 5000, None, None, None)
    bus.flush_sync(None)


def newest_menu():
    # The newest item's bus name and the path of its menu, or None when no item is there.
    if not items:
        return None
    name, path = items[-1]
    return name, call(name, path, PROPS, "Get", GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")[0]


def click_menu_row(label):
    menu = newest_menu()
    if not menu:
        return False
    name, menu_path = menu
    layout = call(name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
    for row in menu_rows(layout):
        if row[0] == label and row[1]:
            send_click(name, menu_path, row[3])
            return True
    return False


def click_menu_id(row_id):
    menu = newest_menu()
    if not menu:
        return False
    name, menu_path = menu
    # As a panel sends it: the id it read, with no look at the menu as it is now.
    send_click(name, menu_path, row_id)
    return True


def tell_menu(opened):
    menu = newest_menu()
    if not menu:
        return False
    name, menu_path = menu
    if opened:
        call(name, menu_path, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    else:
        call(name, menu_path, MENU, "Event", GLib.Variant("(isvu)", (0, "closed", GLib.Variant("i", 0), 0)), None)
    return True


report_pending = False


def schedule_report():
    # One report at a time reads the item as it is then: a program that changes its menu every
    # second (a session's clock) sends several signals for each change, and a report of each would
    # keep this desktop behind, answering commands seconds late.
    global report_pending
    if not report_pending:
        report_pending = True
        GLib.idle_add(report_item)


def report_item():
    global report_pending
    report_pending = False
    try:
        item = read_item()
        if item:
            emit(item)
    except Exception as error:  # a dead or half-made item: said, and read again later
        emit({"event": "error", "what": "item", "message": str(error)})
    return False


# ---- the accessibility bus

def a11y_bus():
    global a11y
    if a11y is None:
        address = call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")[0]
        a11y = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    return a11y


def children(node):
    name, path = node
    return call(name, path, ATSPI_ACCESSIBLE, "GetChildren", None, "(a(so))", a11y_bus())[0]


def role_and_name(node):
    name, path = node
    role = call(name, path, ATSPI_ACCESSIBLE, "GetRoleName", None, "(s)", a11y_bus())[0]
    label = call(name, path, PROPS, "Get", GLib.Variant("(ss)", (ATSPI_ACCESSIBLE, "Name")), "(v)", a11y_bus())[0]
    return role, label


def has_state(bits, state):
    word, bit = divmod(state, 32)
    return len(bits) > word and bool(bits[word] & (1 << bit))


def state_bits(node):
    name, path = node
    return call(name, path, ATSPI_ACCESSIBLE, "GetState", None, "(au)", a11y_bus())[0]


def showing(node):
    return has_state(state_bits(node), STATE_SHOWING)


def walk_showing():
    """Every showing node of every application on the accessibility bus, depth first."""
    out = []
    stack = list(reversed(children(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))))
    seen = 0
    while stack and seen < 5000:
        node = stack.pop()
        seen += 1
        try:
            if not showing(node) and node[1] != "/org/a11y/atspi/accessible/root":
                continue
            role, label = role_and_name(node)
            out.append((node, role, label))
            stack.extend(reversed(children(node)))
        except GLib.Error:
            continue
    return out


def press(label):
    for node, role, name in walk_showing():
        if name == label and role in ("push button", "button", "check box", "toggle button", "radio button",
                                      "page tab"):
            call(node[0], node[1], "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (0,)), "(b)", a11y_bus())
            return True
    return False


def extents(wanted, label=None):
    for node, role, name in walk_showing():
        if (label is None and role == wanted) or (label is not None and name == label):
            return list(call(node[0], node[1], "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (0,)),
                             "((iiii))", a11y_bus())[0])
    return None


def states(wanted):
    out = []
    for node, role, name in walk_showing():
        if role == wanted:
            bits = state_bits(node)
            out.append([role, name, [word for state, word in sorted(STATE_NAMES.items()) if has_state(bits, state)]])
    return out


def text_of(wanted):
    for node, role, name in walk_showing():
        if role == wanted:
            return call(node[0], node[1], "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)), "(s)",
                        a11y_bus())[0]
    return None


def grab_focus(label, role_wanted=None):
    for node, role, name in walk_showing():
        if name == label and (role_wanted is None or role == role_wanted):
            return bool(call(node[0], node[1], "org.a11y.atspi.Component", "GrabFocus", None, "(b)",
                             a11y_bus())[0])
    return False


def children_of(wanted):
    for node, role, name in walk_showing():
        if role == wanted:
            return [list(role_and_name(child)) for child in children(node)]
    return None


def focused_nodes():
    return [[role, name] for node, role, name in walk_showing() if has_state(state_bits(node), 12)]


heard_events = []
listening = False


def on_a11y_event(connection, sender, path, iface, signal, params):
    values = params.unpack()
    if signal == "StateChanged":
        kind, detail, value = "state-changed", values[0], values[1]
    elif signal == "SelectionChanged":
        kind, detail, value = "selection-changed", "", 0
    elif signal == "Focus":
        kind, detail, value = "focus", "", 0
    else:
        return
    # Read at once: the node may be gone when the test asks (a row drawn anew).
    try:
        role, name = role_and_name((sender, path))
    except GLib.Error:
        role, name = "", ""
    heard_events.append([kind, detail, value, role, name])


def listen():
    global listening
    if listening:
        return
    listening = True
    connection = a11y_bus()
    for iface in ("org.a11y.atspi.Event.Object", "org.a11y.atspi.Event.Focus"):
        connection.signal_subscribe(None, iface, None, None, None, Gio.DBusSignalFlags.NONE, on_a11y_event)
    for event in ("object:", "focus:"):
        call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
             GLib.Variant("(sass)", (event, [], "")), None, connection)


def take_heard():
    global heard_events
    out, heard_events = heard_events, []
    return out


def act(label, wanted, role_wanted=None):
    for node, role, name in walk_showing():
        if name != label or (role_wanted is not None and role != role_wanted):
            continue
        # Qt's bridge answers the count as a variant: take what it holds.
        count = int(call(node[0], node[1], "org.a11y.atspi.Action", "GetNActions", None, None, a11y_bus())[0])
        names = [call(node[0], node[1], "org.a11y.atspi.Action", "GetName", GLib.Variant("(i)", (i,)), "(s)",
                      a11y_bus())[0] for i in range(count)]
        if wanted not in names:
            return {"ok": False, "role": role, "actions": names}
        done = call(node[0], node[1], "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (names.index(wanted),)),
                    "(b)", a11y_bus())[0]
        return {"ok": bool(done), "role": role, "actions": names}
    return {"ok": False, "role": None, "actions": []}


def on_command(line):
    try:
        command = json.loads(line)
    except ValueError:
        emit({"event": "error", "what": "command", "message": line})
        return
    what = command.get("cmd")
    try:
        if what == "item":
            emit(read_item() or {"event": "item", "status": None, "menu": []})
        elif what == "texts":
            emit({"event": "texts", "texts": [[role, name] for _, role, name in walk_showing()]})
        elif what == "press":
            emit({"event": "pressed", "ok": press(command["name"])})
        elif what == "extents":
            emit({"event": "extents", "box": extents(command.get("role"), command.get("name"))})
        elif what == "states":
            emit({"event": "states", "nodes": states(command["role"])})
        elif what == "text":
            emit({"event": "text", "text": text_of(command["role"])})
        elif what == "click":
            emit({"event": "clicked", "ok": click_menu_row(command["label"])})
        elif what == "clickId":
            emit({"event": "clicked", "ok": click_menu_id(int(command["id"]))})
        elif what in ("open", "close"):
            emit({"event": {"open": "opened", "close": "closed"}[what], "ok": tell_menu(what == "open")})
        elif what == "focus":
            emit({"event": "focused", "ok": grab_focus(command["name"], command.get("role"))})
        elif what == "children":
            emit({"event": "children", "nodes": children_of(command["role"])})
        elif what == "focusedNodes":
            emit({"event": "focusedNodes", "nodes": focused_nodes()})
        elif what == "listen":
            listen()
            emit({"event": "listening"})
        elif what == "heard":
            emit({"event": "heard", "events": take_heard()})
        elif what == "act":
            emit(dict({"event": "acted"}, **act(command["name"], command["action"], command.get("role"))))
        else:
            emit({"event": "error", "what": "command", "message": line})
    except Exception as error:  # the program is gone or not drawn yet: the test asks again
        emit({"event": "error", "what": what, "message": str(error)})


def on_stdin(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        loop.quit()
        return False
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    on_command(line.strip())
    return True


def main():
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], watcher_method, watcher_property, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                         None, Gio.DBusSignalFlags.NONE, forget_gone_items)
    owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                 GLib.Variant("(su)", (WATCHER, 4)), "(u)")[0]
    if owned != 1:
        emit({"event": "error", "what": "watcher", "message": "the watcher's name is taken"})
        return 1
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    emit({"event": "ready"})
    loop.run()
    return 0


loop = GLib.MainLoop()
if __name__ == "__main__":
    sys.exit(main())
