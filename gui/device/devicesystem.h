// What the device layer asks of the system it runs on, answered once per
// system (volumes_linux.cpp, volumes_windows.cpp), so that callers need no
// system conditionals.
#pragma once

// Whether the card library's last refresh met a view of the card that this
// user may not refresh (another user's, or the system's): asking again would
// not help.
bool refreshRefusedBySystem();

// Whether a volume that the system lists without a label is named by the label
// in its FAT boot sector. Windows reports the label itself.
bool labelFromBootSector();
