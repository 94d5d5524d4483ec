#include "UsbHotplugSource.h"

UsbHotplugSource::UsbHotplugSource(QObject* parent)
    : QObject(parent)
{
}

UsbHotplugSource::~UsbHotplugSource() = default;
