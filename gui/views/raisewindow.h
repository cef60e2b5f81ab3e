// Bringing a window to the front where the user looks: each system has its
// own rules for which program may take the focus.
#pragma once

class QWidget;

void raiseWindow(QWidget& window);
