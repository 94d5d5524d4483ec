// The serials of the connected USB devices in the firmware download,
// provisioning OS or main OS state, one row each in the order of their last
// update, kept up to date from the device manager's signals. A row's item
// holds the serial as its text and the device's port under Qt::UserRole.
#pragma once

#include <Device.h>
#include <SharedPointer.h>

#include <QStandardItemModel>

class DeviceItemModel : public QStandardItemModel
{
    Q_OBJECT
public:
    explicit DeviceItemModel(QObject* p_pkParent);

    // Appends one row for the device; a null device adds nothing.
    void addDevice(SharedPointer<Device> p_kDevice);

public slots:
    // A detected or changed device: its rows are replaced by one new last
    // row when it is connected over USB in state dnx_fw, pos or mos, and
    // removed otherwise.
    void onDeviceUpdate(const DevicePtr& p_kDevice);
    // Removes every row whose port the device's port equals.
    void onDeviceLost(const DevicePtr& p_kDevice);
    // (Both ignore a null device.)
};
