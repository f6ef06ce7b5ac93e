#include "XParentWindow.h"

#include <X11/Xlib.h>

namespace vorn::test
{
struct XParentWindow::Connection
{
    Display* display = nullptr;
    ::Window window = 0;
};

XParentWindow::XParentWindow (int width, int height)
    : connection (std::make_unique<Connection>())
{
    connection->display = XOpenDisplay (nullptr);

    if (connection->display == nullptr)
        return;

    connection->window = XCreateSimpleWindow (connection->display, DefaultRootWindow (connection->display), 0, 0, (unsigned) width,
                                              (unsigned) height, 0, 0, 0);
    XMapWindow (connection->display, connection->window);
    XSync (connection->display, False);
}

XParentWindow::~XParentWindow()
{
    if (connection->display == nullptr)
        return;

    XDestroyWindow (connection->display, connection->window);
    XCloseDisplay (connection->display);
}

void XParentWindow::standInForWindowManager()
{
    // The framework's windows use these names, which a window manager defines and a bare
    // virtual server lacks; they fail if one is missing when their connection opens.
    static Display* const keeper = XOpenDisplay (nullptr);

    if (keeper == nullptr)
        return;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (keeper, name, False);

    XSync (keeper, False);
}

bool XParentWindow::isOpen() const noexcept { return connection->display != nullptr; }
unsigned long XParentWindow::id() const noexcept { return connection->window; }

int XParentWindow::numChildren() const
{
    if (connection->display == nullptr)
        return 0;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XSync (connection->display, False);

    if (XQueryTree (connection->display, connection->window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        XFree (children);

    return (int) count;
}
} // namespace vorn::test
