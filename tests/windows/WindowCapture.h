#pragma once

// What the probe hosts need to show a plug-in's window on Windows: a message loop run for a
// while, and what the screen shows in a window, as a binary PPM.

#if defined(_WIN32)
#include <windows.h>

#include <string>

namespace
{
void pumpMessages (DWORD milliseconds)
{
    const auto end = GetTickCount() + milliseconds;

    while (GetTickCount() < end)
    {
        MSG message;

        while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageA (&message);
        }

        Sleep (10);
    }
}

/** A window of its own for an editor to attach to, at the screen's top left. */
HWND makeHostWindow (const char* className, int width, int height)
{
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA (nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA (&windowClass);
    return CreateWindowExA (0, className, className, WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, windowClass.hInstance,
                            nullptr);
}

std::string captureWindow (HWND window, int width, int height)
{
    auto* screen = GetDC (nullptr);
    auto* memory = CreateCompatibleDC (screen);
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    auto* bitmap = CreateDIBSection (memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = SelectObject (memory, bitmap);
    POINT origin {};
    ClientToScreen (window, &origin);
    BitBlt (memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();

    std::string ppm = "P6\n" + std::to_string (width) + " " + std::to_string (height) + "\n255\n";
    const auto* pixels = static_cast<const unsigned char*> (bits);

    for (int i = 0; i < width * height; ++i)
    {
        ppm += (char) pixels[4 * i + 2];
        ppm += (char) pixels[4 * i + 1];
        ppm += (char) pixels[4 * i];
    }

    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return ppm;
}
} // namespace
#endif
