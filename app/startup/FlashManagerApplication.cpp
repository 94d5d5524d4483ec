/*
 * Keeps the two sides of each registration in step: the application's list and each listener's set
 * of applications change together, and only through registerEventListener and
 * unregisterEventListener. Because of that, whichever side is destroyed first drops itself from
 * the other, and no side is left holding a pointer to the destroyed one.
 */
#include "FlashManagerApplication.h"

#include <algorithm>
#include <ctime>

FlashManagerApplication::FlashManagerEventListener::~FlashManagerEventListener()
{
    // The loop ends only because each unregister call erases begin() from this set; looping over
    // the set directly would leave its iterator invalid.
    while (!m_applications.empty()) {
        // Unregistering also removes the application from the set.
        (*m_applications.begin())->unregisterEventListener(this);
    }
}

void FlashManagerApplication::FlashManagerEventListener::registeredToApplication(FlashManagerApplication* app)
{
    m_applications.insert(app);
}

void FlashManagerApplication::FlashManagerEventListener::unregisteredFromApplication(
    FlashManagerApplication* app)
{
    m_applications.erase(app);
}

FlashManagerApplication::FlashManagerApplication(int& argc, char** argv, bool /*guiEnabled*/)
    : FlashManagerApplication(argc, argv)
{
}

FlashManagerApplication::FlashManagerApplication(int& argc, char** argv, Type /*type*/)
    : FlashManagerApplication(argc, argv)
{
}

FlashManagerApplication::FlashManagerApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    installNativeEventFilter(this);
}

FlashManagerApplication::~FlashManagerApplication()
{
    removeNativeEventFilter(this);
    // The front is taken anew on each pass because unregistering removes it from the list, and it
    // also erases this application from that listener's set.
    while (!m_listeners.empty()) {
        unregisterEventListener(m_listeners.front());
    }
}

bool FlashManagerApplication::nativeEventFilter(const QByteArray& eventType, void* message, long* /*result*/)
{
    // The time is stamped once per event, so every listener sees the same time for it.
    NativeMessage stamped { eventType, message, messageTime() };
    // A listener may unregister itself or others while it runs: walk a copy
    // and skip the ones that left meanwhile.
    const std::list<FlashManagerEventListener*> listeners = m_listeners;
    for (FlashManagerEventListener* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
            listener->nativeMessage(&stamped);
        }
    }
    return false;
}

void FlashManagerApplication::registerEventListener(FlashManagerEventListener* listener)
{
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
        return;
    }
    m_listeners.push_back(listener);
    listener->registeredToApplication(this);
}

void FlashManagerApplication::unregisterEventListener(FlashManagerEventListener* listener)
{
    // remove drops every copy of the pointer; for a listener that was never registered, both this
    // and the listener's erase change nothing.
    m_listeners.remove(listener);
    listener->unregisteredFromApplication(this);
}

qint64 FlashManagerApplication::messageTime()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Whole seconds scaled to milliseconds plus whole milliseconds of the nanosecond part,
    // computed in 64 bits; e.g. 12 s and 345678901 ns give 12345.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
