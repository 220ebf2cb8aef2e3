"""Where each top-level window stood when it was last mapped, as the X server
saw it: the window manager's frames are children of the root window, so the
root's structure events give every move and map in the order they happened."""

import threading

from tests.harness.desktop import wait_for


class MapWatcher:
    def __init__(self, env):
        from Xlib import X, display
        self.X = X
        self.display = display.Display(env["DISPLAY"])
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.rects = {}       # the latest rectangle of each child of the root
        self.mapped = {}      # its rectangle when it was last mapped
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        X = self.X
        while True:
            try:
                event = self.display.next_event()
            except Exception:
                return  # the display has gone
            with self.lock:
                if event.type in (X.CreateNotify, X.ConfigureNotify):
                    self.rects[event.window.id] = (event.x, event.y, event.width + 2 * event.border_width,
                                                   event.height + 2 * event.border_width)
                elif event.type == X.MapNotify and event.window.id in self.rects:
                    self.mapped[event.window.id] = self.rects[event.window.id]

    def top_level(self, wid):
        """The child of the root that holds the window: its frame, if it has one."""
        window = self.display.create_resource_object("window", int(wid, 0))
        while True:
            parent = window.query_tree().parent
            if parent.id == self.root.id:
                return window.id
            window = parent

    def rect_when_mapped(self, wid):
        top = self.top_level(wid)

        def known():
            with self.lock:
                return self.mapped.get(top)
        return wait_for(known, 5, "the window's map to be seen")
