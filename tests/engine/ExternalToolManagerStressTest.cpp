// The registry written on the main thread (setTool, removeTool, loadFile with
// its registration of command kinds) while worker threads look paths up, as
// runs, the flash manager and the device library do.

#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FlashCommand.h>
#include <FlashUtils.h>

#include "TestUtils.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

FlashCommand* noCommand(const FlashVersion&, const JsonObject&)
{
    return nullptr;
}

// Four reader threads race 1500 write rounds that cycle through 20 user ids, user0 to user19.
const int kWorkers = 4;
const int kRounds = 1500;
const int kUserTools = 20;

QString userId(int p_iIndex)
{
    return QStringLiteral("user%1").arg(p_iIndex);
}

} // namespace

TEST(ExternalToolManagerStressTest, MainThreadWritesAgainstWorkerReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings first(dir.filePath(QStringLiteral("first.opt")), QSettings::IniFormat);
    QSettings second(dir.filePath(QStringLiteral("second.opt")), QSettings::IniFormat);
    // Both files hold adb, fastboot and the even user ids, each path ending in "/" plus its key,
    // so every worker check below holds for whichever file was loaded last.
    for (QSettings* settings : { &first, &second }) {
        const QString prefix = settings == &first ? QStringLiteral("/first/") : QStringLiteral("/second/");
        settings->setValue(QStringLiteral("Tools/adb"), prefix + QStringLiteral("adb"));
        settings->setValue(QStringLiteral("Tools/fastboot"), prefix + QStringLiteral("fastboot"));
        for (int i = 0; i < kUserTools; i += 2) {
            settings->setValue(QStringLiteral("Tools/") + userId(i), prefix + userId(i));
        }
    }

    ExternalToolManager manager(vqtest::binDir());
    ExternalToolManager::setShellCommandFactory(&noCommand);
    // Workers reach the registry through this global pointer and directly; it is cleared at the
    // end so no later test sees a destroyed manager.
    FlashUtils::m_pkManager = &manager;
    // Read before any write: the built-in program's path must stay the same through every round.
    const QString trelkburn = manager.getTool(QStringLiteral("trelkburn"));
    // Every value adb may hold: one per file and the one the main thread sets.
    const QStringList adbPaths { "/first/adb", "/second/adb", "/main/adb" };

    std::atomic<bool> stop { false };
    std::atomic<int> started { 0 };
    std::atomic<long> reads { 0 };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            // Each worker has its own fastboot tool object; only the last component of its path is
            // checked.
            const ExternalDeviceManagerTool fastboot(QStringLiteral("fastboot"));
            ++started;
            while (!stop.load()) {
                const QString adb = FlashUtils::m_pkManager->getTool(QStringLiteral("adb"));
                // Null is allowed because adb is removed in every round.
                if (!adb.isNull() && !adbPaths.contains(adb)) {
                    ++wrong;
                }
                if (manager.getTool(QStringLiteral("trelkburn")) != trelkburn) {
                    ++wrong;
                }
                const QString fastbootPath = fastboot.getProgramPath();
                if (!fastbootPath.isNull() && !fastbootPath.endsWith(QStringLiteral("/fastboot"))) {
                    ++wrong;
                }
                const QMap<QString, QString> tools = manager.getTools();
                for (auto it = tools.constBegin(); it != tools.constEnd(); ++it) {
                    // Each entry of a snapshot must pair a key with its own value, as every writer
                    // here stores a path ending in "/" plus the id.
                    if (!it.value().endsWith(QLatin1Char('/') + it.key())) {
                        ++wrong;
                    }
                }
                // adb is an internal id, so the external view must never hold it, even while it is
                // set.
                if (manager.getExternalTools().contains(QStringLiteral("adb"))) {
                    ++wrong;
                }
                ++reads;
            }
        });
    }
    // Writes start only once all workers are reading, so they really race.
    while (started.load() < kWorkers) {
        std::this_thread::yield();
    }

    for (int round = 0; round < kRounds; ++round) {
        manager.setTool(QStringLiteral("adb"), QStringLiteral("/main/adb"));
        // For example, round 3 sets user3 to "/main/user3" and below removes user10.
        manager.setTool(userId(round % kUserTools), QStringLiteral("/main/") + userId(round % kUserTools));
        manager.removeTool(QStringLiteral("adb"));
        manager.removeTool(userId((round + 7) % kUserTools));
        if (round % 10 == 0) {
            // Rounds 0, 20, 40 and so on load the first file; rounds 10, 30 and so on load the
            // second.
            manager.loadFile(round % 20 == 0 ? first : second);
        }
    }
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }

    EXPECT_EQ(wrong.load(), 0);
    // At least one read shows the workers ran during the writes.
    EXPECT_GT(reads.load(), 0);
    FlashUtils::m_pkManager = nullptr;
    ExternalToolManager::setShellCommandFactory(nullptr);
    // Over 1500 rounds every one of the 20 ids was set, and its kind may still sit in the
    // process-wide command registry.
    for (int i = 0; i < kUserTools; ++i) {
        FlashCommand::removeCommandFactory(userId(i).toLocal8Bit().constData());
    }
}
