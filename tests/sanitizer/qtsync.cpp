// Linked into the ThreadSanitizer build only (OXIV_TSAN).
//
// Qt from the distribution is not instrumented: its mutexes are futexes the tool
// cannot see, and each thread's event queue is guarded by one of them. Every
// hand-over through a queued call, a QMutex, a QWaitCondition or a QSemaphore
// would then look like a race. These wrappers around the exported Qt entry points
// tell the tool about the ordering Qt guarantees:
//  - what a thread did before it emits a signal, queues a call or posts an event
//    happens before any event is delivered afterwards, in any thread;
//  - QMutex unlock happens before the next lock, also around a condition wait;
//  - QSemaphore release happens before a successful acquire.
// The wrapper is found before Qt's own definition for every call that leaves our
// code (and the other Qt libraries); calls inside Qt Core stay unseen, which only
// matters for Qt's own data.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

// One ordering point for all event queues: coarser than Qt's per-thread queues,
// so it can hide a race between threads that both talk through events, but it
// never reports one that Qt rules out.
char g_eventQueues;
char g_delivered;

template <typename Fn> Fn realQt(const char* mangled) {
    void* sym = dlvsym(RTLD_NEXT, mangled, "Qt_5");
    if (!sym)
        sym = dlsym(RTLD_NEXT, mangled);
    if (!sym) {
        std::fprintf(stderr, "qtsync: %s not found in Qt\n", mangled);
        std::abort();
    }
    return reinterpret_cast<Fn>(sym);
}

// Every event, not only queued calls: even reading the event's type would race
// with its poster before this point.
bool beforeDelivery(void**) {
    __tsan_acquire(&g_eventQueues);
    // A finishing thread still delivers its deferred deletes: QThread::wait below
    // picks up everything the thread did before.
    __tsan_release(QThread::currentThread());
    return false; // deliver as usual
}

const bool g_registered = QInternal::registerCallback(QInternal::EventNotifyCallback, beforeDelivery);

void released() {
    (void)g_registered;
    __tsan_release(&g_eventQueues);
}

// Qt copies queued arguments after the release above; releasing again once the
// call returns covers that copy for every delivery that starts later. A blocking
// queued call returns only after the receiver's slot ran: the receiver releases
// after each delivery (QObject::event below), the caller acquires here.
void returned() {
    __tsan_release(&g_eventQueues);
    __tsan_acquire(&g_delivered);
}

} // namespace

// Signals and queued calls

void QMetaObject::activate(QObject* sender, int signal_index, void** argv) {
    static const auto real = realQt<void (*)(QObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    released();
    real(sender, signal_index, argv);
    returned();
}

void QMetaObject::activate(QObject* sender, const QMetaObject* m, int local_signal_index, void** argv) {
    static const auto real =
        realQt<void (*)(QObject*, const QMetaObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    released();
    real(sender, m, local_signal_index, argv);
    returned();
}

void QMetaObject::activate(QObject* sender, int signal_offset, int local_signal_index, void** argv) {
    static const auto real = realQt<void (*)(QObject*, int, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    released();
    real(sender, signal_offset, local_signal_index, argv);
    returned();
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
    static const auto real = realQt<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // Qt drops its reference to the functor after queueing it, inside its own
    // code; if the receiver ran it already, that frees it here without an order
    // the tool sees. Holding a reference of ours moves the last release to this
    // point, after the receiver's release at the end of its delivery.
    slot->ref();
    released();
    const bool ok = real(object, slot, type, ret);
    returned();
    slot->destroyIfLastRef();
    return ok;
}

bool QMetaObject::invokeMethod(QObject* obj, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9) {
    using Fn = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const auto real = realQt<Fn>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGeneric"
                                        "ReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    released();
    const bool ok = real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    returned();
    return ok;
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    static const auto real =
        realQt<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    released();
    real(receiver, event, priority);
}

void QObject::deleteLater() {
    static const auto real = realQt<void (*)(QObject*)>("_ZN7QObject11deleteLaterEv");
    released();
    real(this);
}

// Queued calls and deferred deletes end up here, also for widgets.
bool QObject::event(QEvent* e) {
    static const auto real = realQt<bool (*)(QObject*, QEvent*)>("_ZN7QObject5eventEP6QEvent");
    const bool handled = real(this, e);
    __tsan_release(&g_delivered);
    return handled;
}

// The thread's deferred deletes run after it leaves its loop.
void QThread::quit() {
    static const auto real = realQt<void (*)(QThread*)>("_ZN7QThread4quitEv");
    released();
    real(this);
}

void QThread::exit(int returnCode) {
    static const auto real = realQt<void (*)(QThread*, int)>("_ZN7QThread4exitEi");
    released();
    real(this, returnCode);
}

bool QThread::wait(QDeadlineTimer deadline) {
    static const auto real = realQt<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool finished = real(this, deadline);
    if (finished)
        __tsan_acquire(this);
    return finished;
}

bool QThread::wait(unsigned long time) {
    static const auto real = realQt<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    const bool finished = real(this, time);
    if (finished)
        __tsan_acquire(this);
    return finished;
}

// Locks

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT {
    static const auto real = realQt<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    static const auto real = realQt<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept {
    static const auto real = realQt<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline) {
    static const auto real =
        realQt<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time) {
    static const auto real =
        realQt<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

void QSemaphore::acquire(int n) {
    static const auto real = realQt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n) {
    static const auto real = realQt<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool got = real(this, n);
    if (got)
        __tsan_acquire(this);
    return got;
}

bool QSemaphore::tryAcquire(int n, int timeout) {
    static const auto real = realQt<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool got = real(this, n, timeout);
    if (got)
        __tsan_acquire(this);
    return got;
}

void QSemaphore::release(int n) {
    static const auto real = realQt<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    real(this, n);
}
