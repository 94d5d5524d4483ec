/*
 * Keeps one QStandardItem row per listed device, matched by port. onDeviceUpdate removes every row
 * with the device's port through onDeviceLost, then appends a fresh row if the device qualifies,
 * so an updated device moves to the end.
 */
#include "DeviceItemModel.h"

#include <QStandardItem>
#include <QVariant>

DeviceItemModel::DeviceItemModel(QObject* p_pkParent)
    : QStandardItemModel(p_pkParent)
{
}

void DeviceItemModel::addDevice(SharedPointer<Device> p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    QStandardItem* item = new QStandardItem(p_kDevice->getSerial());
    item->setData(QVariant::fromValue(p_kDevice->getPort()), Qt::UserRole);
    appendRow(item);
}

void DeviceItemModel::onDeviceUpdate(const DevicePtr& p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    const DeviceState state = p_kDevice->getState();
    const bool listed = p_kDevice->isConnected()
        && p_kDevice->getPort().getConnectionType() == PortNumber::UsbConnection
        && (state == DnxFw || state == Pos || state == Mos);
    onDeviceLost(p_kDevice);
    if (listed) {
        addDevice(p_kDevice);
    }
}

void DeviceItemModel::onDeviceLost(const DevicePtr& p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    const PortNumber port = p_kDevice->getPort();
    int row = 0;
    // After a removal the next row shifts into the same index, so row only advances when nothing
    // was removed.
    while (row < rowCount()) {
        const QVariant stored = index(row, 0).data(Qt::UserRole);
        const PortNumber rowPort
            = stored.canConvert<PortNumber>() ? stored.value<PortNumber>() : PortNumber();
        if (port == rowPort) {
            removeRows(row, 1);
        } else {
            ++row;
        }
    }
}
