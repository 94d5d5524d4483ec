// The flash manager over a simulated phone, stopping a flash whose command's
// precondition never ends: the per-device stop ends the flash as cancelled
// within a second, the device goes back to Idle, the pool thread that ran the
// script ends, and the next flash of the same phone runs normally.

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"
#include "ScriptedFlashCommand.h"
#include "SimulatedManagerBench.h"

#include <FlashManager.h>
#include <FlashVersion.h>
#include <JsonObject.h>

#include "SimDevices.h"
#include <TestUtils.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

const char kFlashFile[] = "engine/script-preconditions.json";

// The threads of this process that a QThreadPool started ("Thread (pooled)"
// is the name the pool gives them, which Linux keeps as the thread's name).
int pooledThreads()
{
    int count = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)") {
            ++count;
        }
    }
    return count;
}

// A command of the scripted fixture kind, read from the fixture flash file.
QSharedPointer<FlashCommand> fixtureCommand(const char* name)
{
    ScriptedFlashCommand::registerKind();
    JsonObject entries;
    if (!entries.loadFile(vqtest::fixture(QString::fromLatin1(kFlashFile)))) {
        return {};
    }
    JsonObject entry;
    if (entries.getObject(QString::fromLatin1(name), entry) != JsonObject::CONVERT_OK) {
        return {};
    }
    return FlashCommand::getCommandFromJson(FlashVersion(QStringLiteral("3.0")), entry);
}

std::size_t attempts(const QSharedPointer<FlashCommand>& command)
{
    return static_cast<const ScriptedFlashCommand*>(command.data())->attempts().size();
}

} // namespace

TEST(FlashManagerScriptStopTest, StopEndsAnEndlessPreconditionAndTheNextFlashRuns)
{
    const QString serial = QStringLiteral("SIMSPIN1");
    SimulatedManagerBench bench(SimulatedManagerBench::AndroidFilters, false);
    ASSERT_TRUE(bench.sim.isValid());
    ASSERT_TRUE(bench.sim.add(serial, QStringLiteral("device")));
    const FlashDevice2Ptr phone = bench.waitForDevice(serial, Mos);
    ASSERT_TRUE(phone);
    const int poolThreadsBefore = pooledThreads();

    const QSharedPointer<FlashCommand> spinning = fixtureCommand("spins-forever");
    ASSERT_TRUE(spinning);
    bench.rebootAndStart(phone, makeConfiguration(Mos, { spinning }));
    ASSERT_TRUE(vqtest::waitUntil([&] {
        return bench.logCount(Logger::DEBUG, QStringLiteral("Evaluating precondition : while(true){}")) == 1;
    }));
    ASSERT_EQ(phone->getFlashState(), FlashDevice2::Flashing);
    ASSERT_EQ(pooledThreads(), poolThreadsBefore + 1) << "the run's pool thread is seen";
    // The script is well inside its loop.
    QThread::msleep(50);

    bench.manager->stopFlash(phone);
    // The script loops forever: only the stop can end the flash.
    ASSERT_TRUE(vqtest::waitUntil([&] { return !bench.finishes().isEmpty(); }))
        << "the flash runs on after the stop";
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 2/3") });
    EXPECT_EQ(attempts(spinning), 0u) << "the command's work never ran";
    EXPECT_EQ(
        bench.logCount(Logger::DEBUG, QStringLiteral("Exception line 0: Error: Script evaluation cancelled")),
        1);
    EXPECT_TRUE(vqtest::waitUntil([&] { return phone->getFlashState() == FlashDevice2::Idle; }));
    EXPECT_FALSE(bench.manager->isDeviceFlashing());
    // A pool thread still evaluating would never expire.
    EXPECT_TRUE(vqtest::waitUntil([&] { return pooledThreads() == poolThreadsBefore; }))
        << pooledThreads() << " pool threads, " << poolThreadsBefore << " before the flash";

    // The same phone flashes normally afterwards.
    bench.events.clear();
    const QSharedPointer<FlashCommand> plain = fixtureCommand("always");
    ASSERT_TRUE(plain);
    bench.rebootAndStart(phone, makeConfiguration(Mos, { plain }));
    ASSERT_TRUE(vqtest::waitUntil([&] { return !bench.finishes().isEmpty(); }));
    EXPECT_EQ(bench.finishes(), QStringList { QStringLiteral("finished 0/3") });
    EXPECT_EQ(attempts(plain), 1u);
    EXPECT_TRUE(vqtest::waitUntil([&] { return phone->getFlashState() == FlashDevice2::Idle; }));
    EXPECT_TRUE(vqtest::waitUntil([&] { return pooledThreads() == poolThreadsBefore; }));
}
