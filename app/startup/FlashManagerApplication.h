// The program's application object: a QApplication that hands every native
// event to a list of registered listeners, stamped with the time it was
// filtered, before the toolkit processes it as usual. A listener and an
// application know each other, so either may be destroyed first.
//
// Everything here runs on the main thread; registration takes no lock.
#pragma once

#include "NativeMessage.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>

#include <list>
#include <set>

class FlashManagerApplication : public QApplication, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Receives the native events of the applications it is registered to.
    class FlashManagerEventListener
    {
    public:
        // Unregisters from every application it is registered to.
        virtual ~FlashManagerEventListener();

        // One native event, after its time was stamped. The application
        // ignores the result; no listener can keep the others from the event.
        virtual bool nativeMessage(NativeMessage* message) = 0;

        void registeredToApplication(FlashManagerApplication* app);
        void unregisteredFromApplication(FlashManagerApplication* app);

    private:
        std::set<FlashManagerApplication*> m_applications;
    };

    // The kinds of application an older toolkit told apart; the toolkit makes
    // the same application for each.
    enum Type
    {
        Tty,
        GuiClient,
        GuiServer
    };

    // The three forms make the same application: the window-system flag and
    // the type have no counterpart in the toolkit.
    FlashManagerApplication(int& argc, char** argv, bool guiEnabled);
    FlashManagerApplication(int& argc, char** argv, Type type);
    FlashManagerApplication(int& argc, char** argv);
    // Unregisters every listener, first to last.
    ~FlashManagerApplication() override;

    // The native filter the application installs on itself: stamps the event,
    // hands it to every listener in registration order and returns false, so
    // the toolkit processes every event.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // Appends the listener unless it is registered already.
    void registerEventListener(FlashManagerEventListener* listener);
    // Removes the listener; nothing happens for one that is not registered.
    void unregisterEventListener(FlashManagerEventListener* listener);

    // The time stamp of native events: milliseconds since the system booted,
    // suspended time included; it never goes backwards.
    static qint64 messageTime();

private:
    std::list<FlashManagerEventListener*> m_listeners;
};
