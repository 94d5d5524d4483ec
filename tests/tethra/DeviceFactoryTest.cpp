// The device factory: allocators, placeholder devices and their adoption,
// and deletion of released devices on the factory's timer.

#include "DeviceFactory.h"
#include "DeviceAllocatorTpl.h"
#include "DevicePropertyManagerAllocatorBase.h"
#include "DeviceTestDoubles.h"

#include <TestUtils.h>

#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using devicetest::entry;
using devicetest::RecordingScanner;
using devicetest::ScriptedPropertyManager;

namespace {

// A distinct Device subclass, so that dynamicCast<MarkedDevice> shows which allocator built a
// given device.
class MarkedDevice : public Device
{
public:
    using Device::Device;
};

// Makes devices of class T, counts them, and notes its own deletion.
template <class T> class CountingAllocator : public DeviceAllocatorTpl<T>
{
public:
    // deleted may be null; in that case the destructor reports nothing.
    explicit CountingAllocator(bool* deleted = nullptr)
        : m_deleted(deleted)
    {
    }
    ~CountingAllocator() override
    {
        if (m_deleted != nullptr) {
            *m_deleted = true;
        }
    }
    // Counts every request before delegating to the template base, so created counts calls made to
    // this allocator, not only the devices that were returned.
    Device* createDevice(const DummyDevice& data, DeviceScanner* scanner) override
    {
        ++created;
        return DeviceAllocatorTpl<T>::createDevice(data, scanner);
    }
    // Public so that tests can check that the factory still routes requests to this allocator.
    int created = 0;

private:
    bool* m_deleted;
};

// Returns nullptr for every request, so tests can see how the factory handles an allocator that
// yields no device.
class NullAllocator : public DeviceAllocatorBase
{
public:
    Device* createDevice(const DummyDevice&, DeviceScanner*) override { return nullptr; }
};

// Attaches one scripted manager named after the allocator to every device.
class JournalManagerAllocator : public DevicePropertyManagerAllocatorBase
{
public:
    // journal and deleted are not owned. The journal must outlive this allocator, because each
    // newManager call appends to it.
    JournalManagerAllocator(const QString& name, std::vector<QString>* journal, bool* deleted = nullptr)
        : m_name(name)
        , m_journal(journal)
        , m_deleted(deleted)
    {
    }
    ~JournalManagerAllocator() override
    {
        if (m_deleted != nullptr) {
            *m_deleted = true;
        }
    }
    // The request is logged before attach is checked, so allocators that attach nothing still
    // appear in the journal in the order the factory asked them.
    DevicePropertyManager* newManager(Device* device, const DummyDevice& data) override
    {
        m_journal->push_back(m_name + QStringLiteral(" asked for ") + data.serial);
        if (!attach) {
            return nullptr;
        }
        // The manager answers the key "who" with this allocator's name. getProperty("who") on the
        // device then shows whose manager answered.
        auto* manager = new ScriptedPropertyManager(m_name, device);
        manager->answeredKey = QStringLiteral("who");
        manager->answer = m_name;
        manager->onlyWhenNull = true;
        return manager;
    }
    // Deletes only managers handed back to it, which newManager created with new.
    void dropManager(DevicePropertyManager* manager) override { delete manager; }

    // When false, newManager still journals the request but returns nullptr, so the device gets no
    // manager from this allocator.
    bool attach = true;

private:
    QString m_name;
    std::vector<QString>* m_journal;
    bool* m_deleted;
};

// A platform CorvaneSoc entry with the given connection and state, used as a download-mode
// candidate for adopting a placeholder.
DummyDevice downloadEntry(bool connected, DeviceState state)
{
    DummyDevice data = entry(connected, state, QStringLiteral("SOC"), CorvaneSoc);
    return data;
}

// getDevices fills a caller-supplied map; this copies the factory's current list into a fresh one
// for comparison.
std::map<PortNumber, DevicePtr> factoryDevices(const DeviceFactory& factory)
{
    std::map<PortNumber, DevicePtr> devices;
    factory.getDevices(devices);
    return devices;
}

// Each case builds a fresh factory so that one case's adoption cannot leave the placeholder list
// changed for the next. A placeholder is reused only for connected entries in state DnxFw or
// DnxOs. Any other entry gets a new device, and the placeholder stays listed.
TEST(DeviceFactoryTest, OnlyConnectedDownloadEntriesAdoptAPlaceholder)
{
    struct Case
    {
        const char* name;
        bool connected;
        DeviceState state;
        bool adopts;
    };
    const std::vector<Case> cases = {
        { "connected dnx_fw", true, DnxFw, true },      { "connected dnx_os", true, DnxOs, true },
        { "connected pos", true, Pos, false },          { "connected mos", true, Mos, false },
        { "disconnected dnx_fw", false, DnxFw, false }, { "connected without state", true, NoState, false },
    };
    RecordingScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFactory factory(new DeviceAllocatorTpl<Device>());
        const DevicePtr placeholder = factory.createVirtualDevice();
        const DevicePtr made = factory.createNewDevice(downloadEntry(c.connected, c.state), &scanner);
        ASSERT_FALSE(made.isNull());
        // Adoption means the factory returns the very same object as the placeholder, not a copy.
        EXPECT_EQ(made.data() == placeholder.data(), c.adopts);
        // An adopted placeholder leaves the virtual list.
        EXPECT_EQ(factoryDevices(factory).size(), c.adopts ? 0u : 1u);
        // Whether adopted or new, the device takes the entry's port, and its log handler is named
        // after that port.
        EXPECT_EQ(made->getPort().toString(), QStringLiteral("0/3/2"));
        EXPECT_EQ(made->getLogHandler()->getName(), QStringLiteral("Device 0/3/2"));
        EXPECT_EQ(made->isConnected(), c.connected);
    }
}

// Placeholders are queued, so adoption reuses them in creation order, even though the map shows
// only one at a time.
TEST(DeviceFactoryTest, OldestPlaceholderIsAdoptedFirst)
{
    RecordingScanner scanner;
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    const DevicePtr older = factory.createVirtualDevice();
    const DevicePtr younger = factory.createVirtualDevice();
    EXPECT_NE(older.data(), younger.data());

    auto devices = factoryDevices(factory);
    // The map is keyed by port, and every placeholder has the virtual port, so only the oldest is
    // visible.
    ASSERT_EQ(devices.size(), 1u) << "all placeholders share the virtual port";
    EXPECT_EQ(devices.begin()->second.data(), older.data());
    EXPECT_TRUE(devices.begin()->first.isVirtualPort());

    const DevicePtr adopted = factory.createNewDevice(downloadEntry(true, DnxFw), &scanner);
    EXPECT_EQ(adopted.data(), older.data());
    devices = factoryDevices(factory);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.begin()->second.data(), younger.data());

    // Unregistering the adopted one does nothing; the younger one stays.
    factory.unregisterVirtualDevice(adopted);
    EXPECT_EQ(factoryDevices(factory).begin()->second.data(), younger.data());

    // Removing the last queued placeholder empties the virtual list entirely.
    factory.unregisterVirtualDevice(younger);
    EXPECT_TRUE(factoryDevices(factory).empty());
}

// A caller's entries survive getDevices. The caller's own device at the virtual port is not
// replaced by the factory's placeholder, and the null USB entry stays, so no key is added or
// dropped.
TEST(DeviceFactoryTest, GetDevicesKeepsTheCallersVirtualEntry)
{
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    const DevicePtr placeholder = factory.createVirtualDevice();
    // An empty DummyDevice with no scanner still yields a device, used here only as a distinct
    // pointer.
    const DevicePtr mine = factory.allocateDevice(DummyDevice(), nullptr);
    std::map<PortNumber, DevicePtr> devices;
    devices[PortNumber()] = mine;
    devices[PortNumber(0ULL, PortNumber::Usb20)] = DevicePtr();
    factory.getDevices(devices);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[PortNumber()].data(), mine.data());
}

// Before adoption a placeholder sits on the virtual port, is neither valid nor connected, and its
// log names show the port as -1.
TEST(DeviceFactoryTest, VirtualDeviceIsADownloadModePlaceholder)
{
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    const DevicePtr placeholder = factory.createVirtualDevice();
    ASSERT_FALSE(placeholder.isNull());
    EXPECT_TRUE(placeholder->getPort().isVirtualPort());
    EXPECT_FALSE(placeholder->isValid());
    EXPECT_FALSE(placeholder->isConnected());
    EXPECT_EQ(placeholder->getLogHandler()->getName(), QStringLiteral("Device -1"));
    EXPECT_EQ(placeholder->getLogHandler()->getPrefix(), QStringLiteral("Port -1"));
}

// Unregistering a null pointer only logs a message at level 5. unregisterVirtualDevices then
// clears every queued placeholder at once.
TEST(DeviceFactoryTest, UnregisterAllAndNullUnregister)
{
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    QStringList logged;
    // Records each log as "level message" so the whole log can be compared as a single list.
    QObject::connect(
        factory.getLogHandler(), &LogHandler::newLog,
        [&logged](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString, QString message) {
            logged << QString::number(level) + QStringLiteral(" ") + message;
        });

    factory.unregisterVirtualDevice(DevicePtr());
    EXPECT_EQ(logged, QStringList { QStringLiteral("5 Try to remove a null device from virtual list") });

    factory.createVirtualDevice();
    factory.createVirtualDevice();
    factory.unregisterVirtualDevices();
    EXPECT_TRUE(factoryDevices(factory).empty());
}

// setDeviceAllocator(nullptr) is ignored: the first allocator stays installed, is not deleted and
// keeps building devices. Installing a real allocator deletes the previous one, and the factory
// deletes the current one when it is destroyed.
TEST(DeviceFactoryTest, DeviceAllocatorCanBeReplacedButNotCleared)
{
    RecordingScanner scanner;
    bool firstDeleted = false;
    bool secondDeleted = false;
    {
        auto* first = new CountingAllocator<Device>(&firstDeleted);
        DeviceFactory factory(first);
        factory.setDeviceAllocator(nullptr);
        EXPECT_FALSE(firstDeleted);
        EXPECT_TRUE(factory.createNewDevice(entry(true), &scanner).dynamicCast<MarkedDevice>().isNull());
        // A count of 1 proves the nullptr call left the first allocator in use.
        EXPECT_EQ(first->created, 1);

        factory.setDeviceAllocator(new CountingAllocator<MarkedDevice>(&secondDeleted));
        EXPECT_TRUE(firstDeleted);
        EXPECT_FALSE(factory.createNewDevice(entry(true), &scanner).dynamicCast<MarkedDevice>().isNull());
        // Placeholders are made by the installed allocator too.
        EXPECT_FALSE(factory.createVirtualDevice().dynamicCast<MarkedDevice>().isNull());
        EXPECT_FALSE(secondDeleted);
    }
    EXPECT_TRUE(secondDeleted);
}

// When the allocator returns no device, both creation paths give a null pointer, nothing is
// listed, and no property manager allocator is asked.
TEST(DeviceFactoryTest, AllocatorWithoutDeviceGivesEmptyPointerAndNoManagers)
{
    std::vector<QString> journal;
    DeviceFactory factory(new NullAllocator());
    factory.addPropertyManagerAllocator(new JournalManagerAllocator(QStringLiteral("a"), &journal));
    RecordingScanner scanner;
    EXPECT_TRUE(factory.createNewDevice(entry(true), &scanner).isNull());
    EXPECT_TRUE(factory.createVirtualDevice().isNull());
    EXPECT_TRUE(factoryDevices(factory).empty());
    EXPECT_TRUE(journal.empty());
}

// A factory built with nullptr still makes plain devices that follow the entry's connection state.
TEST(DeviceFactoryTest, FactoryWithoutAllocatorMakesPlainDevices)
{
    DeviceFactory factory(nullptr);
    RecordingScanner scanner;
    const DevicePtr device = factory.createNewDevice(entry(true), &scanner);
    ASSERT_FALSE(device.isNull());
    EXPECT_TRUE(device->isConnected());
}

// Property manager allocators are asked in the order they were added. A nullptr add or remove is
// ignored, a second add of the same allocator is not listed again, and a removed allocator is
// neither asked nor deleted.
TEST(DeviceFactoryTest, PropertyManagerAllocatorsInRegistrationOrder)
{
    std::vector<QString> journal;
    bool firstDeleted = false;
    bool removedDeleted = false;
    auto* removed = new JournalManagerAllocator(QStringLiteral("removed"), &journal, &removedDeleted);
    {
        DeviceFactory factory(new DeviceAllocatorTpl<Device>());
        auto* first = new JournalManagerAllocator(QStringLiteral("first"), &journal, &firstDeleted);
        auto* silent = new JournalManagerAllocator(QStringLiteral("silent"), &journal);
        silent->attach = false;
        auto* second = new JournalManagerAllocator(QStringLiteral("second"), &journal);
        factory.addPropertyManagerAllocator(nullptr);
        factory.addPropertyManagerAllocator(first);
        factory.addPropertyManagerAllocator(removed);
        factory.addPropertyManagerAllocator(silent);
        factory.addPropertyManagerAllocator(second);
        factory.addPropertyManagerAllocator(first); // listed once
        factory.removePropertyManagerAllocator(removed);
        factory.removePropertyManagerAllocator(nullptr);

        RecordingScanner scanner;
        const DevicePtr device = factory.createNewDevice(entry(true), &scanner);
        // The journal shows that "removed" was never asked and "first" was asked once, despite
        // being added twice.
        EXPECT_EQ(journal,
                  (std::vector<QString> { QStringLiteral("first asked for SER1"),
                                          QStringLiteral("silent asked for SER1"),
                                          QStringLiteral("second asked for SER1") }));
        // The first attached manager answers first.
        EXPECT_EQ(device->getProperty(QStringLiteral("who")), QStringLiteral("first"));
    }
    EXPECT_TRUE(firstDeleted) << "the factory owns its allocators";
    EXPECT_FALSE(removedDeleted) << "a removed allocator goes back to the caller";
    // Ownership came back to the test on removal, so the test deletes it.
    delete removed;
}

// Releasing the last DevicePtr does not delete the device; the factory parks it, and a later
// garbageDevices call deletes it.
TEST(DeviceFactoryTest, ReleasedDevicesAreDeletedByTheGarbageRun)
{
    RecordingScanner scanner;
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    DevicePtr device = factory.createNewDevice(entry(true), &scanner);
    DevicePtr holder = device;
    QPointer<Device> watch(device.data());

    device.reset();
    factory.garbageDevices();
    // The collection runs while holder still refers to the device, so nothing may be deleted yet.
    EXPECT_FALSE(watch.isNull()) << "nothing is deleted while a holder remains";

    holder.reset();
    EXPECT_FALSE(watch.isNull()) << "the last release only parks the device";
    factory.garbageDevices();
    EXPECT_TRUE(watch.isNull());
}

TEST(DeviceFactoryTest, GarbageTimerRunsEveryTwentySeconds)
{
    RecordingScanner scanner;
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    // The factory's timer is found as a QObject child of the factory, not through any accessor.
    auto* timer = factory.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 20000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());

    // Shortened here so the test sees a tick delete the released device.
    timer->setInterval(10);
    DevicePtr device = factory.createNewDevice(entry(true), &scanner);
    QPointer<Device> watch(device.data());
    device.reset();
    // waitUntil keeps checking until a timer tick has collected the parked device.
    EXPECT_TRUE(vqtest::waitUntil([&watch]() { return watch.isNull(); }));
}

// Destroying the factory deletes parked devices and queued placeholders. A device still held
// outside lives on and is deleted as soon as its last holder lets go, because no factory remains
// to park it.
TEST(DeviceFactoryTest, DestroyingTheFactoryDeletesParkedAndLaterReleasedDevices)
{
    RecordingScanner scanner;
    QPointer<Device> parked;
    QPointer<Device> held;
    QPointer<Device> placeholder;
    DevicePtr stillHeld;
    {
        DeviceFactory factory(new DeviceAllocatorTpl<Device>());
        DevicePtr first = factory.createNewDevice(entry(true), &scanner);
        parked = first.data();
        first.reset();
        // Kept in stillHeld, declared outside the block, so this device outlives the factory.
        stillHeld = factory.createNewDevice(entry(true), &scanner);
        held = stillHeld.data();
        placeholder = factory.createVirtualDevice().data();
    }
    EXPECT_TRUE(parked.isNull());
    EXPECT_TRUE(placeholder.isNull()) << "the placeholder list was the last holder";
    EXPECT_FALSE(held.isNull());
    stillHeld.reset();
    EXPECT_TRUE(held.isNull()) << "without a factory the last release deletes at once";
}

// Devices are made on scanner threads while other threads drop theirs and the
// factory collects.
TEST(DeviceFactoryTest, ConcurrentCreationReleaseAndCollection)
{
    RecordingScanner scanner;
    DeviceFactory factory(new DeviceAllocatorTpl<Device>());
    std::atomic<int> made { 0 };
    std::vector<std::thread> makers;
    // Three makers of 200 creations each, so 600 devices are expected if every creation succeeds
    // under contention.
    for (int t = 0; t < 3; ++t) {
        makers.emplace_back([&]() {
            for (int i = 0; i < 200; ++i) {
                DevicePtr device = factory.createNewDevice(entry(true), &scanner);
                if (device) {
                    ++made;
                }
            }
        });
    }
    // Meanwhile one thread cycles placeholders through creation, listing and bulk removal, racing
    // with the makers' adoption checks.
    std::thread placeholders([&]() {
        for (int i = 0; i < 100; ++i) {
            factory.createVirtualDevice();
            factoryDevices(factory);
            factory.unregisterVirtualDevices();
        }
    });
    // The main thread collects released devices while the makers are still releasing them.
    for (int i = 0; i < 200; ++i) {
        factory.garbageDevices();
    }
    for (std::thread& maker : makers) {
        maker.join();
    }
    placeholders.join();
    factory.garbageDevices();
    // Every creation returned a device despite the concurrent placeholder churn and collection.
    EXPECT_EQ(made.load(), 600);
}

} // namespace
