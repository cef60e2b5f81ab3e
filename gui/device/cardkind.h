// What the system's device manager says of a volume that may not be read raw:
// the udev rule records oxiv-cardid's answer (OXIV_CARD=camera|archive) for the
// device of every card, also where this user is given no access to it.
#pragma once

#include <QByteArray>

// The ProductVariant udev records for the device mounted at mountPoint, or -1
// when it records none (no such property, no udev, another system).
int recordedCardVariant(const QByteArray& mountPoint);
