// The list of connected USB devices in the firmware download, provisioning
// OS or main OS state.

#include <DeviceItemModel.h>
#include <EngineTestDoubles.h>

#include <gtest/gtest.h>

namespace {

using enginetest::CountingScanner;
using enginetest::usbPort;

// A scan entry of an Android device on the port.
DummyDevice scanEntry(const PortNumber& port, DeviceState state, const QString& serial, bool connected = true)
{
    // Takes the shared test entry and overrides only its port.
    DummyDevice entry = enginetest::entry(state, serial, connected);
    entry.port = port;
    return entry;
}

class DeviceItemModelTest : public ::testing::Test
{
protected:
    // Each device refers to m_scanner, which is declared before m_model and so outlives the
    // model's rows.
    DevicePtr device(const PortNumber& port, DeviceState state, const QString& serial, bool connected = true)
    {
        return DevicePtr(new Device(scanEntry(port, state, serial, connected), &m_scanner));
    }

    // The rows as "serial@port".
    QStringList rows() const
    {
        // Each row is its display text (the serial) plus the PortNumber stored under Qt::UserRole.
        QStringList all;
        for (int row = 0; row < m_model.rowCount(); ++row) {
            const QModelIndex index = m_model.index(row, 0);
            all << index.data().toString() + QLatin1Char('@')
                    + index.data(Qt::UserRole).value<PortNumber>().toString();
        }
        return all;
    }

    static QString row(const char* serial, unsigned char port)
    {
        return QString::fromLatin1(serial) + QLatin1Char('@') + usbPort(port).toString();
    }

    CountingScanner m_scanner;
    DeviceItemModel m_model { nullptr };
};

// Only connected devices on a USB port in the DnxFw, Pos or Mos state get a row. A Mos device
// reached over IPv4 is left out, and clear resets the model between cases.
TEST_F(DeviceItemModelTest, OnlyConnectedUsbDevicesInDownloadProvisioningOrMainOsAreListed)
{
    const struct
    {
        const char* name;
        PortNumber port;
        DeviceState state;
        bool connected;
        bool listed;
    } cases[] = {
        { "dnx_fw", usbPort(2), DnxFw, true, true },
        { "dnx_os", usbPort(2), DnxOs, true, false },
        { "pos", usbPort(2), Pos, true, true },
        { "mos", usbPort(2), Mos, true, true },
        { "ros", usbPort(2), Ros, true, false },
        { "cos", usbPort(2), Cos, true, false },
        { "tos", usbPort(2), Tos, true, false },
        { "disconnected mos", usbPort(2), Mos, false, false },
        { "mos over IPv4", PortNumber(10, 0, 0, 7), Mos, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_model.clear();
        const DevicePtr phone = device(c.port, c.state, QStringLiteral("PHONE1"), c.connected);
        m_model.onDeviceUpdate(phone);
        if (c.listed) {
            ASSERT_EQ(m_model.rowCount(), 1);
            EXPECT_EQ(m_model.index(0, 0).data().toString(), QStringLiteral("PHONE1"));
            EXPECT_EQ(m_model.index(0, 0).data(Qt::UserRole).value<PortNumber>().getId(), c.port.getId());
        } else {
            EXPECT_EQ(m_model.rowCount(), 0);
        }
    }
}

TEST_F(DeviceItemModelTest, UpdatesMoveTheDeviceToTheEndAndStateChangesOrLossRemoveIt)
{
    const DevicePtr first = device(usbPort(1), Mos, QStringLiteral("FIRST"));
    const DevicePtr second = device(usbPort(2), Pos, QStringLiteral("SECOND"));
    m_model.onDeviceUpdate(first);
    m_model.onDeviceUpdate(second);
    EXPECT_EQ(rows(), (QStringList { row("FIRST", 1), row("SECOND", 2) }));

    // Updating a listed device again moves its row to the end rather than adding a second row.
    m_model.onDeviceUpdate(first);
    EXPECT_EQ(rows(), (QStringList { row("SECOND", 2), row("FIRST", 1) }));

    // Into the recovery OS: no longer listed.
    bool changed = false;
    bool connected = false;
    // The changed and connected outputs of setData are not checked here; only the new Ros state
    // matters, and the next update drops the row.
    first->setData(scanEntry(usbPort(1), Ros, QStringLiteral("FIRST")), changed, connected);
    m_model.onDeviceUpdate(first);
    EXPECT_EQ(rows(), (QStringList { row("SECOND", 2) }));

    m_model.onDeviceLost(second);
    EXPECT_EQ(rows(), QStringList());
}

// addDevice does not merge rows, so adding the same phone twice gives two rows. Null devices are
// ignored by addDevice, onDeviceUpdate and onDeviceLost, which leaves 4 rows.
TEST_F(DeviceItemModelTest, ALostDeviceRemovesEveryRowOfItsPortAndKeepsTheOthersInOrder)
{
    const DevicePtr phone = device(usbPort(1), Mos, QStringLiteral("PHONE"));
    m_model.addDevice(device(usbPort(3), Mos, QStringLiteral("OTHER-A")));
    m_model.addDevice(phone);
    m_model.addDevice(device(usbPort(4), Mos, QStringLiteral("OTHER-B")));
    m_model.addDevice(phone);
    m_model.addDevice(DevicePtr());
    m_model.onDeviceUpdate(DevicePtr());
    m_model.onDeviceLost(DevicePtr());
    EXPECT_EQ(m_model.rowCount(), 4);

    // Losing the phone removes both of its port-1 rows, and the rows of ports 3 and 4 keep their
    // order.
    m_model.onDeviceLost(phone);
    EXPECT_EQ(rows(), (QStringList { row("OTHER-A", 3), row("OTHER-B", 4) }));
}

} // namespace
