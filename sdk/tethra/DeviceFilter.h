// The base of the filters that recognise scan entries and claim them as
// devices of a platform and state.
#pragma once

#include "DeviceFilterData.h"
#include "DummyDevice.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QString>

#include <functional>
#include <list>

class TETHRA_EXPORT DeviceFilter : public LoggedObject
{
public:
    // Turns a serial into the form in which filters compare serials of tool
    // listings with serials of scan entries.
    typedef QString (*SerialConverter)(const QString& serial);

    // A null converter stands for NoChangesConverter.
    explicit DeviceFilter(SerialConverter converter = nullptr);
    ~DeviceFilter() override;

    // A null converter restores NoChangesConverter.
    void setSerialConverter(SerialConverter converter);
    SerialConverter getSerialConverter() const;

    // The text unchanged.
    static QString NoChangesConverter(const QString& text);
    // The text in the local 8-bit encoding, cut at its first NUL byte and read
    // back one character per byte.
    static QString ToLocal8BitsConverter(const QString& text);

    // Called once per round before the enumeration, outside the scanner's
    // lock. The base has no round data and returns null.
    virtual DeviceFilterData* preScanEvent() const;

    // Called once per round after the enumeration with the unclaimed entries
    // in `in`, the entries claimed by earlier filters in `out`, and this
    // filter's round data. A claimed entry gets its platform, state and
    // connected flag, is appended to `out` and erased from `in`; every other
    // entry of `in` stays where it is, and earlier entries of `out` are left
    // alone.
    virtual void filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                               DeviceFilterData* data) const = 0;

    // Called once per round after the merge, with the scanner's mutex held.
    // A filter that made round data deletes it here. The base does nothing.
    virtual void postScanEvent(DeviceFilterData* data) const;

protected:
    // The walk the USB-id filters share: every entry of `in` on a USB port
    // for which `accept` holds is claimed with the platform and state given.
    static void claimUsbEntries(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                const std::function<bool(const DummyDevice&)>& accept,
                                DevicePlatform platform, DeviceState state);

private:
    SerialConverter m_serialConverter;
};
