/*
 * Opens a plain X window on its own connection and plays a user's mouse and keyboard into it
 * through the XTest extension. The constructor creates and maps the window, and the other methods
 * use the same Connection, whose null display turns them into no-ops or zero answers. Input goes
 * to the X server, not straight to a window, so pointer position and focus decide who receives it.
 */
#include "XParentWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vorn::test
{
// Defined here so that users of the header don't pull in Xlib's types and macros. The destructor
// has to be in this file too, as unique_ptr needs the complete type to delete it.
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
    // Xlib queues requests; waiting here means the window exists on the server before another
    // client is given its id.
    XSync (connection->display, False);
}

XParentWindow::~XParentWindow()
{
    if (connection->display == nullptr)
        return;

    // Destroying a window also destroys the windows inside it, including those of other clients.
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

    // False asks the server to create a name that is missing; one already defined keeps its atom.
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

    // Counts direct children alone, not windows nested deeper. A failed query gives 0, just like
    // an empty window.
    if (XQueryTree (connection->display, connection->window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        XFree (children);

    return (int) count;
}

void XParentWindow::click (int x, int y) const
{
    auto* display = connection->display;

    if (display == nullptr)
        return;

    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // XTest moves the pointer in root coordinates: for a window at (100, 50), a click at (10, 20)
    // lands at (110, 70).
    XTranslateCoordinates (display, connection->window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    XSetInputFocus (display, connection->window, RevertToParent, CurrentTime);
    XTestFakeButtonEvent (display, Button1, True, CurrentTime);
    XTestFakeButtonEvent (display, Button1, False, CurrentTime);
    // Returns once the server has processed the events; the client that receives them may not have
    // handled them yet.
    XSync (display, False);
}

void XParentWindow::pressKey (unsigned long keySym, bool withControl) const
{
    auto* display = connection->display;

    if (display == nullptr)
        return;

    // XTest sends key codes, not symbols, and Shift is never pressed, so on a usual layout 'A'
    // arrives as 'a'.
    const auto control = XKeysymToKeycode (display, XK_Control_L), key = XKeysymToKeycode (display, keySym);

    if (withControl)
        XTestFakeKeyEvent (display, control, True, CurrentTime);

    XTestFakeKeyEvent (display, key, True, CurrentTime);
    XTestFakeKeyEvent (display, key, False, CurrentTime);

    // Released after the key, or Control would stay down for the keys that follow.
    if (withControl)
        XTestFakeKeyEvent (display, control, False, CurrentTime);

    XSync (display, False);
}

// Latin-1 characters are their own key symbols.
void XParentWindow::type (const char* text) const
{
    // Without the cast a character above 127 could be negative: byte 0xE9 as a signed char is -23,
    // which would widen to a huge key symbol instead of 233.
    for (auto* c = text; *c != 0; ++c)
        pressKey ((unsigned char) *c);
}
} // namespace vorn::test
