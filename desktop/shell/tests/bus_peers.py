#!/usr/bin/python3
"""Session-bus peers of the desktop tests, and the questions the tests ask them.

  watcher                  a StatusNotifierWatcher that accepts every item and
                           prints one JSON line per registration
  item SERVICE PATH        the item's properties and its menu as JSON
  click SERVICE PATH ID    a click on the entry ID of the item's menu
  notifications            the Notify calls the notification mock received
  invoke ID ACTION         the mock's server reports ACTION on notification ID
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def plain(value):
    """A D-Bus value as JSON."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        owner = sender if service.startswith("/") else service
        self.items.append(owner + path)
        print(json.dumps({"service": owner, "path": path}), flush=True)
        self.StatusNotifierItemRegistered(owner + path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }


def run_watcher():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    print(json.dumps({"ready": True}), flush=True)
    GLib.MainLoop().run()
    del watcher, name


def menu_entries(layout):
    _, properties, children = layout
    out = []
    for child in children:
        cid, props, _ = child
        entry = {"id": int(cid)}
        entry.update(plain(props))
        out.append(entry)
    return out


def show_item(service, path):
    bus = dbus.SessionBus()
    item = bus.get_object(service, path)
    props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
    out = {k: plain(v) for k, v in props.items()}
    menu = bus.get_object(service, str(props["Menu"]))
    _, layout = menu.GetLayout(0, -1, [], dbus_interface=MENU)
    out["menu"] = menu_entries(layout)
    print(json.dumps(out, ensure_ascii=False))


def click(service, path, entry):
    bus = dbus.SessionBus()
    item = bus.get_object(service, path)
    menu_path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = bus.get_object(service, str(menu_path))
    menu.Event(dbus.Int32(int(entry)), "clicked", dbus.Int32(0, variant_level=1),
               dbus.UInt32(0), dbus_interface=MENU)


def notifications():
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH)
    out = []
    for _, method, args in mock.GetCalls(dbus_interface=MOCK):
        if method != "Notify":
            continue
        app, replaces, icon, summary, body, actions, hints, timeout = args
        # The mock numbers new notifications from 1.
        out.append({"id": len(out) + 1, "app": str(app), "summary": str(summary), "body": str(body),
                    "actions": plain(actions), "hints": plain(hints)})
    print(json.dumps(out, ensure_ascii=False))


def invoke(notification, action):
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH)
    mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us",
                    [dbus.UInt32(int(notification)), action], dbus_interface=MOCK)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"watcher": run_watcher, "item": show_item, "click": click,
     "notifications": notifications, "invoke": invoke}[command](*args)
