// Deferred deletion through the collector's deleter, and the shared pointer's
// dynamicCast on the same counts.

#include "GarbageCollector.h"
#include "Device.h"
#include "DeviceTestDoubles.h"
#include "SharedPointer.h"

#include <QPointer>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Counts live instances so a test sees exactly when objects are deleted.
struct Tracked
{
    // The counter is held by reference, so it must outlive every object made with it; each test
    // declares it before the collector, so the collector, destroyed first, still finds it when it
    // deletes parked objects.
    explicit Tracked(std::atomic<int>& live)
        : m_live(live)
    {
        ++m_live;
    }
    // Virtual, so deleting a TrackedChild through a Tracked pointer still lowers the count once;
    // it also makes Tracked polymorphic, so a run-time cast to TrackedChild can fail.
    virtual ~Tracked() { --m_live; }

    std::atomic<int>& m_live;
};

// Adds nothing of its own; it only gives dynamicCast a derived type to succeed on, or to fail on
// when the object is a plain Tracked.
struct TrackedChild : Tracked
{
    using Tracked::Tracked;
};

TEST(GarbageCollectorTest, LastReleaseParksUntilCollect)
{
    std::atomic<int> live { 0 };
    GarbageCollector<Tracked> collector;
    SharedPointer<Tracked> first = collector.adopt(new Tracked(live));
    SharedPointer<Tracked> copy = first;
    ASSERT_EQ(live.load(), 1);

    // One of the two holders lets go; the other still counts, so the collect below must leave the
    // object alone.
    first.reset();
    collector.collect();
    EXPECT_EQ(live.load(), 1) << "a holder remains";

    copy.reset();
    EXPECT_EQ(live.load(), 1) << "released, but not deleted at once";
    collector.collect();
    EXPECT_EQ(live.load(), 0);
    // A second collect with nothing parked must not delete again; a double deletion would push the
    // count below zero.
    collector.collect();
    EXPECT_EQ(live.load(), 0);
}

TEST(GarbageCollectorTest, AfterTheCollectorIsGoneReleaseDeletesAtOnce)
{
    std::atomic<int> live { 0 };
    // Declared outside the block, so these holders outlive the collector that adopted their
    // objects.
    SharedPointer<Tracked> held;
    SharedPointer<Tracked> heldToo;
    {
        GarbageCollector<Tracked> collector;
        SharedPointer<Tracked> parked = collector.adopt(new Tracked(live));
        held = collector.adopt(new Tracked(live));
        heldToo = collector.adopt(new Tracked(live));
        parked.reset();
        EXPECT_EQ(live.load(), 3);
    }
    // Leaving the block destroys the collector while two objects still have holders; only the
    // parked one goes.
    EXPECT_EQ(live.load(), 2) << "destroying the collector deletes the parked object";
    held.reset();
    EXPECT_EQ(live.load(), 1);
    heldToo.reset(); // the last one also frees the shared record
    EXPECT_EQ(live.load(), 0);
}

TEST(GarbageCollectorTest, AdoptingNullGivesAnEmptyPointer)
{
    GarbageCollector<Tracked> collector;
    EXPECT_TRUE(collector.adopt(nullptr).isNull());
}

// Releases from several threads race with collect(); every object ends up
// deleted exactly once.
TEST(GarbageCollectorTest, ConcurrentReleasesAndCollects)
{
    std::atomic<int> live { 0 };
    auto collector = std::make_unique<GarbageCollector<Tracked>>();
    std::vector<SharedPointer<Tracked>> objects;
    for (int i = 0; i < 400; ++i) {
        objects.push_back(collector->adopt(new Tracked(live)));
    }
    std::vector<std::thread> releasers;
    for (int t = 0; t < 4; ++t) {
        // Each thread gets its own slice of 100 (thread 2 gets objects 200 to 299), so no object
        // is shared between threads, and copying raises each object's count.
        std::vector<SharedPointer<Tracked>> share(objects.begin() + t * 100, objects.begin() + (t + 1) * 100);
        // The capture copies the slice again, so the thread's copy stays alive after the loop's
        // local vector is destroyed; mutable lets pop_back change it.
        releasers.emplace_back([share]() mutable {
            while (!share.empty()) {
                share.pop_back();
            }
        });
    }
    // After this, whichever of the main thread or a releaser drops an object last makes the final
    // release, and those releases race with the collecting thread.
    objects.clear();
    std::atomic<bool> stop { false };
    std::thread collecting([&]() {
        while (!stop.load()) {
            collector->collect();
        }
    });
    for (std::thread& releaser : releasers) {
        releaser.join();
    }
    stop = true;
    collecting.join();
    // Destroying the collector deletes whatever was parked after its last collect; a count above
    // zero then means an object was missed.
    collector.reset();
    EXPECT_EQ(live.load(), 0);
}

TEST(SharedPointerTest, DynamicCastSharesTheCounts)
{
    std::atomic<int> live { 0 };
    GarbageCollector<Tracked> collector;
    SharedPointer<Tracked> base = collector.adopt(new TrackedChild(live));
    // The cast pointer shares the base's counts; it is not a second owner with counts of its own.
    SharedPointer<TrackedChild> child = base.dynamicCast<TrackedChild>();
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(child.data(), base.data());

    // The cast pointer alone keeps the object.
    base.reset();
    collector.collect();
    EXPECT_EQ(live.load(), 1);
    // Converting back also shares the counts.
    SharedPointer<Tracked> again = child;
    child.reset();
    collector.collect();
    EXPECT_EQ(live.load(), 1);
    again.reset();
    collector.collect();
    EXPECT_EQ(live.load(), 0);
}

TEST(SharedPointerTest, FailedOrEmptyCastIsNull)
{
    std::atomic<int> live { 0 };
    GarbageCollector<Tracked> collector;
    SharedPointer<Tracked> base = collector.adopt(new Tracked(live));
    EXPECT_TRUE(base.dynamicCast<TrackedChild>().isNull());
    EXPECT_TRUE(SharedPointer<Tracked>().dynamicCast<TrackedChild>().isNull());
    // The failed casts and the empty one added no holder: after the one real holder lets go, a
    // single collect deletes the object.
    base.reset();
    collector.collect();
    EXPECT_EQ(live.load(), 0);
}

// A device class of the programs' kind, made through the same pointers.
class DerivedDevice : public Device
{
public:
    using Device::Device;
};

TEST(SharedPointerTest, DevicePointersCastBetweenDeviceClasses)
{
    // Declared before the collector, so it is destroyed after the collector and the devices that
    // collector deletes.
    devicetest::RecordingScanner scanner;
    GarbageCollector<Device> collector;
    DevicePtr plain = collector.adopt(new Device(devicetest::entry(true), &scanner));
    DevicePtr derived = collector.adopt(new DerivedDevice(devicetest::entry(true), &scanner));

    EXPECT_TRUE(plain.dynamicCast<DerivedDevice>().isNull());
    SharedPointer<DerivedDevice> cast = derived.dynamicCast<DerivedDevice>();
    EXPECT_EQ(static_cast<Device*>(cast.data()), derived.data());

    // QPointer needs Device to be a QObject; it turns null once the device is deleted, which is
    // how this test sees the deletion.
    QPointer<Device> watch(derived.data());
    derived.reset();
    collector.collect();
    EXPECT_FALSE(watch.isNull()) << "the cast pointer still holds the device";
    cast.reset();
    collector.collect();
    EXPECT_TRUE(watch.isNull());
}

TEST(SharedPointerTest, DevicePtrTravelsInVariants)
{
    EXPECT_NE(QMetaType::type("DevicePtr"), static_cast<int>(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("DeviceState"), static_cast<int>(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("DevicePlatform"), static_cast<int>(QMetaType::UnknownType));
    // The two id types are registered under their own names as aliases of unsigned short, so their
    // type id is that of UShort.
    EXPECT_EQ(QMetaType::type("Device::VendorID"), static_cast<int>(QMetaType::UShort));
    EXPECT_EQ(QMetaType::type("Device::ProductID"), static_cast<int>(QMetaType::UShort));

    devicetest::RecordingScanner scanner;
    DevicePtr device(new Device(devicetest::entry(true), &scanner));
    const QVariant variant = QVariant::fromValue(device);
    // The round trip through the variant gives back a pointer to the same device.
    EXPECT_EQ(variant.value<DevicePtr>().data(), device.data());
}

} // namespace
