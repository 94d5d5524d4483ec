/*
 * Defaults for a source with nothing to open: it always reports that it listens and gives an empty
 * error.
 */
#include "UsbHotplugSource.h"

UsbHotplugSource::UsbHotplugSource(QObject* parent)
    : QObject(parent)
{
}

UsbHotplugSource::~UsbHotplugSource() = default;

bool UsbHotplugSource::open()
{
    return true;
}

bool UsbHotplugSource::isListening() const
{
    return true;
}

QString UsbHotplugSource::errorString() const
{
    return QString();
}
