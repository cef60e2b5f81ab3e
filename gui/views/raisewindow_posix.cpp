/*
 * Restores a minimized window, shows it, raises it and requests activation.
 */
#include "raisewindow.h"

#include <QWidget>

void raiseWindow(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}
