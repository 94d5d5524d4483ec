// One native event as the application object hands it to its listeners: the
// platform's event type text and event pointer, as the event dispatcher
// passed them, and the time the application stamped on it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct NativeMessage
{
    // The event type text of the platform ("xcb_generic_event_t", ...).
    QByteArray eventType;
    // The platform's own event record; its type follows from eventType.
    void* message = nullptr;
    // Milliseconds since the system booted, suspended time included, taken
    // when the application filtered the event.
    qint64 time = 0;
};
