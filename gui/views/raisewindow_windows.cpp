#include "raisewindow.h"

#include <QWidget>
#include <windows.h>

void raiseWindow(QWidget& window) {
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    // Topmost and back lifts the window to the top without leaving it pinned.
    SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(handle, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(handle);
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.activateWindow();
}
