#pragma once

#include <memory>

namespace vorn::test
{
/** A host's own X window, for a plug-in to embed its window in: made with Xlib directly, on
    its own connection, as a host written with any toolkit would. Closed if no display is
    reachable. */
class XParentWindow
{
public:
    XParentWindow (int width, int height);
    ~XParentWindow();

    bool isOpen() const noexcept;
    unsigned long id() const noexcept;

    /** Before any window of the framework's opens on a display with no window manager: defines
        what a window manager would, on a connection kept open so that the server keeps it. */
    static void standInForWindowManager();

    /** How many windows another client has put inside this one. */
    int numChildren() const;

    /** A user's click at (x, y) in this window, through the X server's test extension, on a
        desktop that focuses windows on a click: this window takes the X focus first, and the
        button goes down and up at once, as a quick click reaches the window under the pointer. */
    void click (int x, int y) const;

    /** A key pressed and released where the X focus is, with Control held if asked. */
    void pressKey (unsigned long keySym, bool withControl = false) const;

    /** Each character in turn as a key: digits, lower-case letters and the like. */
    void type (const char* text) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace vorn::test
