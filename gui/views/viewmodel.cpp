#include "viewmodel.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariant>
#include <cstdio>
#include <cstdlib>

ViewModel::ViewModel(QObject* parent) : QObject(parent) {}

ViewModel::~ViewModel() = default;

void ViewModel::initialize() {
    announceProperties();
}

void ViewModel::announceProperties() {
    const QMetaObject* meta = metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QMetaMethod notify = property.notifySignal();
        if (notify.parameterCount() != 1) {
            continue;
        }
        const QVariant value = property.read(this);
        // The signal's own spelling of the type: a registered alias such as
        // DeviceList differs from the name the variant carries.
        const QByteArray typeName = notify.parameterTypes().at(0);
        if (!notify.invoke(this, Qt::AutoConnection, QGenericArgument(typeName.constData(), value.constData()))) {
            std::fputs("Failed to invoke property.notifySignal()!\n", stderr);
            std::abort();
        }
    }
}
