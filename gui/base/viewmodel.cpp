/*
 * Reports a view model's state in two ways: the setters signal a value only when it differs from
 * the stored one, while announceProperties signals current values whether or not they changed.
 * After startOn the object belongs to the worker thread, so initialize has to reach it there, for
 * example through a queued call.
 */
#include "viewmodel.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QThread>
#include <QVariant>
#include <cstdio>
#include <cstdlib>

ViewModel::ViewModel(QObject* parent) : QObject(parent) {}

ViewModel::ViewModel(bool isUpdating, QObject* parent) : QObject(parent), isUpdating_(isUpdating) {}

ViewModel::~ViewModel() = default;

void ViewModel::startOn(QThread& thread) {
    moveToThread(&thread);
    // The thread still carries out deferred deletions after finished, so the view model is
    // destroyed on the thread it lives on.
    connect(&thread, &QThread::finished, this, &QObject::deleteLater);
    thread.start(QThread::InheritPriority);
}

void ViewModel::setIsUpdating(bool isUpdating) {
    assign(isUpdating_, isUpdating, &ViewModel::isUpdatingChanged);
}

void ViewModel::setErrorMessage(QString errorMessage) {
    assign(errorMessage_, std::move(errorMessage), &ViewModel::errorMessageChanged);
}

void ViewModel::initialize() {
    announceProperties();
}

void ViewModel::announceProperties() {
    const QMetaObject* meta = metaObject();
    // Starting at this class's own offset leaves out QObject's objectName, while the count from
    // the dynamic meta-object brings in subclass properties.
    for (int i = staticMetaObject.propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // A subclass's property of the same name stands in for this one.
        if (meta->indexOfProperty(property.name()) != i) {
            continue;
        }
        const QMetaMethod notify = property.notifySignal();
        // A property without a notify signal yields an invalid method with no parameters and is
        // skipped here too.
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
