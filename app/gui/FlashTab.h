// The interface through which the main window drives a page of its page area
// without knowing the page's class. A page class derives QWidget first and
// FlashTab second; every page owns a log handler, which the window binds to
// its own when it registers the page.
#pragma once

#include <FlashConfiguration.h>
#include <LoggedObject.h>

#include <QSharedPointer>
#include <QString>

class QDropEvent;
class QObject;
class QWidget;

class FlashTab : public LoggedObject
{
public:
    ~FlashTab() override;

    // The configuration a flash started now would use; null when none.
    virtual QSharedPointer<FlashConfiguration> getCurrentFlashFile() const = 0;
    // A one-line description of that configuration; empty when nothing is loaded.
    virtual QString getCurrentFlashFileId() const = 0;
    // Called last when the page becomes the current page.
    virtual void onEnter() = 0;
    // Asked when the window is about to close; false cancels the close.
    virtual bool mainWindowAboutToQuit();
    // Called on every page once every page agreed to close.
    virtual void mainWindowQuit();
    // Whether a drop on the window's "Flash" tool button is taken.
    virtual bool allowFileDrop(QDropEvent* p_pkEvent) const;
    // A drop that allowFileDrop accepted.
    virtual void fileDropped(QDropEvent* p_pkEvent);
    // The widget shown, hidden and focused when pages switch.
    virtual QWidget* getWidget() = 0;
    // The object that emits flashFileChanged(bool) and documentationChanged().
    virtual QObject* getEventMgr() = 0;
    // Whether the window shows its device area while this page is current.
    virtual bool needDeviceArea() = 0;
};
