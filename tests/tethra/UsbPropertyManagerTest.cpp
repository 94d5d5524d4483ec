// The "usb." properties a device answers through its USB property manager,
// and the allocator template that makes such managers.

#include "UsbPropertyManager.h"
#include "Device.h"
#include "DevicePropertyManagerAllocatorTpl.h"
#include "DeviceTestDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using devicetest::entry;
using devicetest::RecordingScanner;
using devicetest::ScriptedPropertyManager;

namespace {

// Builds the entry that both the Device constructor and each scan round take: the default entry
// for the given connection state, with its property map replaced by the one passed.
DummyDevice usbEntry(const std::map<QString, QString>& properties, bool connected = true)
{
    DummyDevice data = entry(connected);
    data.properties = properties;
    return data;
}

// Four "usb." keys plus one foreign key, so the tests can check that only "usb." keys are answered
// and that "other.key" is ignored.
const std::map<QString, QString> FULL_USB_PROPERTIES = {
    { QStringLiteral("usb.vid"), QStringLiteral("1a2b") },
    { QStringLiteral("usb.pid"), QStringLiteral("a65") },
    { QStringLiteral("usb.serial"), QStringLiteral("USBSER") },
    { QStringLiteral("usb.productName"), QStringLiteral("Board") },
    { QStringLiteral("other.key"), QStringLiteral("x") },
};

class UsbPropertyManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Device and manager are built from the same entry, so the manager's map holds
        // FULL_USB_PROPERTIES before any round runs; the manager must be added to the device
        // before device->getProperty can reach it.
        device = std::make_unique<Device>(usbEntry(FULL_USB_PROPERTIES), &scanner);
        manager = static_cast<UsbPropertyManager*>(
            allocator.newManager(device.get(), usbEntry(FULL_USB_PROPERTIES)));
        device->addPropertyManager(manager);
    }

    // Runs one scan round through Device::setData; the changed and connected outputs are thrown
    // away because these tests look only at the answers afterwards.
    void update(const std::map<QString, QString>& properties, bool connected = true)
    {
        bool changed = false;
        bool isConnected = false;
        device->setData(usbEntry(properties, connected), changed, isConnected);
    }

    RecordingScanner scanner;
    DevicePropertyManagerAllocatorTpl<UsbPropertyManager> allocator;
    std::unique_ptr<Device> device;
    UsbPropertyManager* manager = nullptr;
};

TEST_F(UsbPropertyManagerTest, AnswersUsbKeysAndAliases)
{
    struct Case
    {
        QString key;
        QString value; // null: not answered
    };
    // Keys match exactly and by case: "USB.VID" and "usb.VID" go unanswered. "serial" is an alias
    // for "usb.serial", but a bare "vid" is not an alias.
    const std::vector<Case> cases = {
        { QStringLiteral("usb.vid"), QStringLiteral("1a2b") },
        { QStringLiteral("usb.pid"), QStringLiteral("a65") },
        { QStringLiteral("usb.productName"), QStringLiteral("Board") },
        { QStringLiteral("serial"), QStringLiteral("USBSER") },
        { QStringLiteral("USB.VID"), QString() },
        { QStringLiteral("usb.VID"), QString() },
        { QStringLiteral("vid"), QString() },
        { QStringLiteral("other.key"), QString() },
        { QStringLiteral("usb.vendorName"), QString() },
        // "port" reads the "usb.port" key, which the USB scanner does not record.
        { QStringLiteral("port"), QString() },
        { QStringLiteral("Serial"), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const QString value = device->getProperty(c.key);
        EXPECT_EQ(value, c.value);
        // QString equality treats a null string and an empty one as equal, so this second check
        // tells "not answered" (null) apart from an empty answer.
        EXPECT_EQ(value.isNull(), c.value.isNull());
    }
}

TEST_F(UsbPropertyManagerTest, PortIsAnsweredFromTheUsbPortKey)
{
    // Once a round records "usb.port", the "port" alias answers it, here "3".
    update({ { QStringLiteral("usb.port"), QStringLiteral("3") } });
    EXPECT_EQ(device->getProperty(QStringLiteral("port")), QStringLiteral("3"));
}

TEST_F(UsbPropertyManagerTest, RoundWithoutUsbKeysKeepsTheMap)
{
    // Neither a round whose map holds no "usb." key nor a disconnected round with an empty map
    // replaces the stored map, so "serial" still gives "USBSER" after each.
    update({ { QStringLiteral("android.ro.serialno"), QStringLiteral("A") } });
    EXPECT_EQ(device->getProperty(QStringLiteral("serial")), QStringLiteral("USBSER"));
    update({}, false);
    EXPECT_EQ(device->getProperty(QStringLiteral("serial")), QStringLiteral("USBSER"));
}

TEST_F(UsbPropertyManagerTest, RoundWithUsbKeysReplacesTheMap)
{
    // A round with any "usb." key replaces the whole map rather than merging it. Keys missing from
    // the new round, such as serial and productName, come back null.
    update({ { QStringLiteral("usb.vid"), QStringLiteral("4e8") },
             { QStringLiteral("usb.pid"), QStringLiteral("1") } });
    EXPECT_EQ(device->getProperty(QStringLiteral("usb.vid")), QStringLiteral("4e8"));
    EXPECT_TRUE(device->getProperty(QStringLiteral("serial")).isNull());
    EXPECT_TRUE(device->getProperty(QStringLiteral("usb.productName")).isNull());
}

TEST_F(UsbPropertyManagerTest, NeverOverridesAnEarlierAnswer)
{
    // A value that is already empty but not null counts as an earlier answer, so it stays empty
    // instead of becoming "1a2b".
    QString empty = QStringLiteral("");
    device->getProperty(QStringLiteral("usb.vid"), empty);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());

    QString earlier = QStringLiteral("earlier");
    // Called directly, the manager also keeps a value that was already set, so "earlier" is not
    // replaced by "USBSER".
    manager->getProperty(QStringLiteral("serial"), earlier);
    EXPECT_EQ(earlier, QStringLiteral("earlier"));
}

TEST_F(UsbPropertyManagerTest, IsNeverBusy)
{
    EXPECT_FALSE(manager->isBusy());
    EXPECT_FALSE(device->isBusy());
}

TEST_F(UsbPropertyManagerTest, SerialOfADeviceWithoutOneComesFromUsb)
{
    RecordingScanner otherScanner;
    DummyDevice data = usbEntry(FULL_USB_PROPERTIES);
    // With the serial cleared, getSerial stays null until updateDeviceDataFromProperties pulls
    // "USBSER" through the "serial" alias.
    data.serial = QString();
    Device serialless(data, &otherScanner);
    serialless.addPropertyManager(allocator.newManager(&serialless, data));
    EXPECT_TRUE(serialless.getSerial().isNull());
    serialless.updateDeviceDataFromProperties();
    EXPECT_EQ(serialless.getSerial(), QStringLiteral("USBSER"));
}

TEST_F(UsbPropertyManagerTest, ManagerKnowsItsDeviceAndAllocator)
{
    EXPECT_EQ(manager->getDevice(), device.get());
    EXPECT_EQ(manager->getAllocator(), &allocator);
}

TEST(UsbPropertyManagerAllocatorTest, DropManagerDeletesOnlyItsOwnKind)
{
    RecordingScanner scanner;
    Device device(entry(true), &scanner);
    DevicePropertyManagerAllocatorTpl<UsbPropertyManager> allocator;

    // A null manager must be accepted without effect.
    allocator.dropManager(nullptr);

    std::vector<QString> journal;
    // The journal stays empty only if dropManager leaves this manager of another kind alone, so
    // the test deletes it itself afterwards.
    auto* foreign = new ScriptedPropertyManager(QStringLiteral("foreign"), &device, &journal);
    allocator.dropManager(foreign);
    EXPECT_TRUE(journal.empty()) << "a manager of another kind is not deleted";
    delete foreign;

    // Deleting one of its own leaves nothing behind (checked by sanitizers).
    allocator.dropManager(allocator.newManager(&device, entry(true)));
}

// Lookups from several threads while scan rounds replace the map. Run under
// ThreadSanitizer this shows that replacement and lookup exclude each other.
TEST(UsbPropertyManagerConcurrencyTest, LookupsWhileRoundsReplaceTheMap)
{
    RecordingScanner scanner;
    DevicePropertyManagerAllocatorTpl<UsbPropertyManager> allocator;
    Device device(usbEntry(FULL_USB_PROPERTIES), &scanner);
    device.addPropertyManager(allocator.newManager(&device, usbEntry(FULL_USB_PROPERTIES)));

    std::atomic<bool> stop { false };
    // Counts reader lookups that got an empty or null serial. Every round sets "usb.serial", so a
    // reader could see one only if it read the map partway through a replacement.
    std::atomic<int> unexpected { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&]() {
            while (!stop.load()) {
                const QString serial = device.getProperty(QStringLiteral("serial"));
                if (serial.isEmpty()) {
                    ++unexpected;
                }
            }
        });
    }
    // There are 3000 rounds, each with a new serial "S<i>", so the last one leaves "S2999", which
    // is checked below.
    for (int i = 0; i < 3000; ++i) {
        bool changed = false;
        bool connected = false;
        device.setData(usbEntry({ { QStringLiteral("usb.serial"), QStringLiteral("S%1").arg(i) },
                                  { QStringLiteral("usb.vid"), QStringLiteral("1") } }),
                       changed, connected);
    }
    // Set only after every round has finished, so the readers overlap the whole run of
    // replacements.
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(device.getProperty(QStringLiteral("usb.serial")), QStringLiteral("S2999"));
}

} // namespace
