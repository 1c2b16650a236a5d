/*
 * Finds, counts and closes the windows of a process by asking the X server directly. Each call
 * opens its own connection to the display named by DISPLAY, walks the direct children of the root
 * window, keeps the viewable ones and compares their _NET_WM_PID property with the wanted process.
 * Without a display the results are empty or 0.
 */
#include "support/x11windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

namespace tarn::test {

namespace x11windows_detail {

qint64 pid_of(Display *display, Window window)
{
    // True means the atom is not created: if it does not exist yet, no window can carry the
    // property.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = -1;
    // Success alone is not enough: for a window without the property the call also succeeds, with
    // a count of 0.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1) {
        // Xlib hands out 32-bit items as an array of long, which takes 8 bytes each on 64-bit
        // Linux, so reading through a 32-bit pointer type would be wrong.
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long *>(data));
    }
    if (data)
        XFree(data);
    return pid;
}

// Calls `visit` for every mapped top-level window of `pid`.
int for_each_window(qint64 pid, const std::function<void(Display *, Window)> &visit)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable || pid_of(display, children[i]) != pid)
                continue;
            ++found;
            visit(display, children[i]);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace x11windows_detail

int x11_close_windows_of(qint64 pid)
{
    return x11windows_detail::for_each_window(pid, [](Display *display, Window window) {
        // Asks the window to close the way a window manager does, so the program runs its own
        // close handling and may still refuse. The return value counts the windows asked, not
        // those that closed.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    });
}

QList<qint64> x11_window_pids()
{
    QList<qint64> pids;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return pids;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            const qint64 pid = x11windows_detail::pid_of(display, children[i]);
            // Drops the -1 of windows without a process id and lists a process with several
            // windows once.
            if (pid > 0 && !pids.contains(pid))
                pids << pid;
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return pids;
}

int x11_window_count_of(qint64 pid)
{
    return x11windows_detail::for_each_window(pid, [](Display *, Window) {});
}

quint64 x11_window_of(qint64 pid)
{
    quint64 found = 0;
    x11windows_detail::for_each_window(pid, [&found](Display *, Window window) {
        // XQueryTree lists children from the bottom of the stack up, so the first match is the
        // lowest window. 0 is no valid window id and means none was found.
        if (!found)
            found = static_cast<quint64>(window);
    });
    return found;
}

}  // namespace tarn::test
