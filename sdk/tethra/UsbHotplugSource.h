// The source of USB arrival and removal notifications that the USB scanner
// turns into early scan rounds. One implementation per platform; tests
// drive the scanner through a fake one.
#pragma once

#include "tethra_export.h"

#include <LoggedObject.h>

#include <QObject>
#include <QString>

class TETHRA_EXPORT UsbHotplugSource : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    explicit UsbHotplugSource(QObject* parent = nullptr);
    ~UsbHotplugSource() override;

    // Starts listening. False when no notification will ever come;
    // errorString() then tells why. The base listens to nothing and cannot
    // fail: its notifications are emitted by whoever drives it.
    virtual bool open();
    // Whether notifications can come.
    virtual bool isListening() const;
    // Why open() failed; empty while nothing failed.
    virtual QString errorString() const;

signals:
    // A USB device arrived or was removed; the name identifies it for the
    // log only.
    void devicePlugged(const QString& p_sName);
    void deviceUnplugged(const QString& p_sName);
};
