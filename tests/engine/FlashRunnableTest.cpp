// One flash run on its own (no manager): the outcome, the order of its
// events and the device's flash state at the end for every way a run ends;
// its private temporary folder beside entries planted at its name; the
// duration texts of a success.

#include "EngineRunSupport.h"
#include "EngineTestDoubles.h"

#include <FMConst.h>
#include <FlashRunnable.h>
#include <TestUtils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace enginetest;

namespace {

// Sets a setting for one scope.
template <class T, class V> class Setting
{
public:
    // The current value is saved before the new one is assigned, so the destructor puts it back
    // even when a failed ASSERT leaves the test early.
    Setting(T& setting, V value)
        : m_setting(setting)
        , m_saved(setting)
    {
        m_setting = value;
    }
    ~Setting() { m_setting = m_saved; }

private:
    T& m_setting;
    // Kept as the plain type V and not as T: a std::atomic<int> can't be copied, but constructing
    // an int from it reads its value.
    V m_saved;
};

// Builds one device in the given start state, a FlashRunnable over it and a SignalLog on its four
// signals. Members are constructed in declaration order, so the scanner and handler exist before
// the device and the run that use them, and are destroyed after them.
struct SingleRun
{
    explicit SingleRun(const QSharedPointer<FlashConfiguration>& configuration, DeviceState state = Mos)
        : device(makeDevice(&scanner, state))
        , run(new FlashRunnable(&handler, device, configuration, {}))
    {
        // This test owns the runnable through the unique_ptr and calls run() itself, so the
        // QRunnable must not delete itself.
        run->setAutoDelete(false);
        // Each signal becomes a text entry that the tests compare, such as "started", "progress
        // 0/0", "info …" or "finished 1/5".
        events.watch(run.get(), &FlashRunnable::flashStarted, &FlashRunnable::flashFinished,
                     &FlashRunnable::progressionChanged, &FlashRunnable::progressionInfoChanged);
    }
    // The fixture's device pointer is dropped in the destructor body, which runs before any
    // member, including the runnable, is destroyed.
    ~SingleRun() { device.reset(); }

    CountingScanner scanner;
    LogHandler handler;
    FlashDevice2Ptr device;
    std::unique_ptr<FlashRunnable> run;
    SignalLog events;
};

// One way a run can end, with its start state, its environment and everything the run must report.
struct EndCase
{
    const char* name;
    DeviceState start;
    // Passed as the third argument of makeConfiguration; only the first case sets it.
    bool temporaryFile;
    const char* tmpdir; // null: the usual one
    // When true, the test cancels the runner 50 ms after the device starts flashing.
    bool cancelInFirstDelay;
    // The complete, ordered list of signal entries; one difference anywhere fails the case.
    QStringList expected;
    // The one line that ends the flash in the log, with the port as source.
    Logger::LogLevel endLevel;
    // Checked against the single log line that isEndLine picks out, together with its level and
    // its "Port <n>" prefix.
    QString endLine;
};

// Whether a log line ends a flash, whatever its outcome.
bool isEndLine(const LogLine& line)
{
    // These prefixes match log lines, not signal entries. The signal text "SERIAL01: Flash failed
    // (Fastboot)" does not start with "Flash failed (Command type: ", so only the logger's own end
    // line is counted.
    return line.message.startsWith(QStringLiteral("Flash failed (Command type: "))
        || line.message == QStringLiteral("Flash cancelled")
        || line.message.startsWith(QStringLiteral("Flash success (duration="));
}

} // namespace

// Each case checks three things: exactly one "finished" entry, the device back in Idle, and
// exactly one ending log line.
TEST(FlashRunnableTest, EveryEndGivesOneFinishInOrderAndLeavesTheDeviceIdle)
{
    // The "never enumerated" case expects "TIMEOUT = 1", which is the value set here. It is
    // restored when the test returns.
    Setting<std::atomic<int>, int> enumeration(FMConst::OS_NO_ENUM, 1);
    const QString portText = PortNumber(testPort()).toString();
    const std::vector<EndCase> cases = {
        { "no temporary folder",
          Mos,
          true,
          "/proc",
          false,
          { "started", "progress 0/0", "info Failed to create temporary folder", "progress 0/1",
            "finished 1/16" },
          Logger::ERROR,
          "Flash failed (Command type: Internal)" },
        { "test OS start state",
          Tos,
          false,
          nullptr,
          false,
          { "started", "progress 0/0", "info Invalid start state", "progress 0/1", "finished 1/6" },
          Logger::ERROR,
          "Flash failed (Command type: Initial device state)" },
        { "never enumerated",
          Pos,
          false,
          nullptr,
          false,
          { "started", "progress 0/0",
            "info Device on port " + portText + " timeout to be enumerated (TIMEOUT = 1)", "finished 1/5" },
          Logger::ERROR,
          "Flash failed (Command type: Device enumeration)" },
        { "cancelled in the first delay",
          Mos,
          false,
          nullptr,
          true,
          { "started", "progress 0/0", "info Flash cancelled", "finished 2/5" },
          Logger::WARNING,
          "Flash cancelled" },
        { "failed command",
          Mos,
          false,
          nullptr,
          false,
          { "started", "progress 0/0", "progress 0/1", "info ", "info SERIAL01: Flash failed (Fastboot)",
            "finished 1/1" },
          Logger::ERROR,
          "Flash failed (Command type: Fastboot)" },
    };
    // TMPDIR is changed only around building the run. The "/proc" case therefore expects the
    // folder's location to be fixed when the run is built, since TMPDIR is back to its saved value
    // by the time run() is called.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir != nullptr) {
            qputenv("TMPDIR", c.tmpdir);
        }
        // Every case has the same single Fastboot command, which fails. Cases that end earlier
        // never reach it; "failed command" is the case that ends on it.
        SingleRun run(makeConfiguration(
            c.start, { waiting(FlashTypes::Fastboot, FlashCommand::PerformError) }, c.temporaryFile));
        if (c.tmpdir != nullptr) {
            qputenv("TMPDIR", savedTmp);
        }
        // The recorder is attached after construction, so it only sees lines logged while the run
        // is running.
        LogRecorder recorder(run.handler);
        // The run goes on a worker thread so that this thread can still cancel it while it is in
        // progress.
        std::thread worker([&] { run.run->run(); });
        if (c.cancelInFirstDelay) {
            // The cancel has to land after flashing has begun. The 50 ms sleep places it inside
            // the first delay, which gives the expected "finished 2/5".
            ASSERT_TRUE(vqtest::waitUntil([&] { return run.device->isFlashing(); }));
            QThread::msleep(50);
            run.run->getRunner()->cancel();
        }
        worker.join();
        // Both lists are joined into one string each, so a failure prints the whole sequence side
        // by side and not just one entry.
        EXPECT_EQ(run.events.entries().join('\n').toStdString(), c.expected.join('\n').toStdString());
        EXPECT_EQ(run.events.count("finished"), 1);
        EXPECT_EQ(run.device->getFlashState(), FlashDevice2::Idle);
        const std::vector<LogLine> lines = recorder.lines();
        std::vector<LogLine> ends;
        // Exactly one ending line is allowed, whatever the outcome, so a run that logged its end
        // twice fails here.
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(ends), isEndLine);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends.front().level, c.endLevel);
        EXPECT_EQ(ends.front().message.toStdString(), c.endLine.toStdString());
        EXPECT_EQ(ends.front().prefix.toStdString(), ("Port " + portText).toStdString());
    }
}

// For each kind of entry planted at the runner's temporary path, the run must make a new folder
// with mode 0700. It must leave the planted entry alone and remove its own folder when it ends.
TEST(FlashRunnableTest, TemporaryFolderIsPrivateAndNeverReusesAPlantedEntry)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    // Points TMPDIR at a private QTemporaryDir, so the run's folder and the planted entries land
    // there and are deleted with it.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    const std::vector<const char*> planted = { "none", "file", "folder", "link" };
    for (const char* kind : planted) {
        SCOPED_TRACE(kind);
        QString seen;
        int mode = -1;
        // The command's callback runs while the run is flashing. It records the path the runner
        // reports and the permission bits of that path at that moment.
        SingleRun run(makeConfiguration(DnxFw,
                                        { waiting(FlashTypes::Shell, FlashCommand::PerformSuccess, 0,
                                                  [&](const SharedPointer<FlashRunner>& r) {
                                                      seen = r->getFlashTempPath();
                                                      struct stat info;
                                                      if (::stat(QFile::encodeName(seen).constData(), &info)
                                                          == 0) {
                                                          // Masking with 07777 keeps the setuid, setgid and
                                                          // sticky bits as well as the rwx bits, so only
                                                          // exactly 0700 passes. stat() follows links, but the
                                                          // path checked in the "link" round is the "-1" one.
                                                          mode = info.st_mode & 07777;
                                                      }
                                                  }) },
                                        true));
        // The path is read before run(), so the entries planted there are already in place when
        // the run creates its folder.
        const QString base = run.run->getRunner()->getFlashTempPath();
        // A real folder for the planted link to point at. Its survival shows that nothing was
        // deleted through the link.
        const QString target = tmp.path() + QStringLiteral("/target");
        QDir().mkpath(target);
        if (QLatin1String(kind) == QLatin1String("file")) {
            QFile file(base);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("keep");
        } else if (QLatin1String(kind) == QLatin1String("folder")) {
            ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/inner")));
        } else if (QLatin1String(kind) == QLatin1String("link")) {
            // QFile::link(target, base) creates a symbolic link at base that points to target.
            ASSERT_TRUE(QFile::link(target, base));
        }
        run.run->run();
        EXPECT_EQ(run.events.entries().last(), QStringLiteral("finished 0/3"));
        const bool plantedSomething = QLatin1String(kind) != QLatin1String("none");
        // With base taken, the run moves to base + "-1". Example: "/tmp/x/flash" becomes
        // "/tmp/x/flash-1".
        EXPECT_EQ(seen, plantedSomething ? base + QStringLiteral("-1") : base);
        EXPECT_EQ(mode, 0700);
        EXPECT_FALSE(QFileInfo::exists(seen)) << "removed at the end";
        if (plantedSomething) {
            if (QLatin1String(kind) == QLatin1String("link")) {
                EXPECT_TRUE(QFileInfo(base).isSymLink()) << "the planted link stays";
            } else {
                EXPECT_TRUE(QFileInfo::exists(base)) << "the planted entry stays";
            }
            EXPECT_TRUE(QFileInfo::exists(target));
            // Each planted entry is removed so that the next kind starts from an empty base. A
            // real folder is removed recursively; a file or link is removed with QFile::remove,
            // which removes the link itself and not its target.
            QFileInfo(base).isDir() && !QFileInfo(base).isSymLink() ? QDir(base).removeRecursively()
                                                                    : QFile::remove(base);
        }
    }

    // Without a temporary-file parameter no folder is made.
    QString seen;
    // makeConfiguration is called without its third argument here, unlike the rounds above.
    SingleRun plain(
        makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0, 0, [&](const SharedPointer<FlashRunner>& r) {
                              seen = r->getFlashTempPath();
                          }) }));
    plain.run->run();
    EXPECT_FALSE(QFileInfo::exists(seen));
    // Only "target" may remain. This catches leftovers from every round, hidden and system entries
    // included.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                == QStringList { QStringLiteral("target") });
    qputenv("TMPDIR", savedTmp);
}

TEST(FlashRunnableTest, SuccessShowsItsDuration)
{
    struct DurationCase
    {
        qint64 ms;
        const char* text;
        const char* logged;
    };
    const std::vector<DurationCase> cases = {
        { 999, "999 ms", "00:00:00.999" },
        { 59999, "59 s and 999 ms", "00:00:59.999" },
        { 61234, "1 min and 1 s", "00:01:01.234" },
        { 3600000, "1 h, 0 min and 0 s", "01:00:00.000" },
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.ms);
        // The command's callback moves the test clock forward by exactly c.ms, so the run measures
        // that duration exactly.
        TestClock clock(QDateTime(QDate(2015, 3, 7), QTime(14, 5, 9)));
        SingleRun run(makeConfiguration(
            DnxFw, { waiting(FlashTypes::Shell, 0, 0, [&](const SharedPointer<FlashRunner>&) {
                clock.advance(c.ms);
            }) }));
        LogRecorder recorder(run.handler);
        run.run->run();
        // Checks only the last two entries: the success info line followed by the finish.
        EXPECT_EQ(run.events.entries().mid(run.events.entries().size() - 2),
                  (QStringList { QStringLiteral("info SERIAL01: Flash success (duration: ") + c.text + ")",
                                 QStringLiteral("finished 0/3") }));
        // The log keeps milliseconds at every size, while the text drops them from a minute up.
        // For example, 61234 logs as "00:01:01.234" but reads "1 min and 1 s".
        EXPECT_EQ(recorder.count(Logger::INFO, QStringLiteral("Flash success (duration=") + c.logged + ")"),
                  1);
        // After a success the runner must no longer be attached to the device.
        EXPECT_FALSE(run.device->getFlashFile()) << "the runner is detached";
    }
}

// The duration of a success reads as the log's hh:mm:ss.zzz does, over each
// of the text's ranges: whole milliseconds, seconds, minutes and hours, with
// the zeros a number has in the middle or at its end.
TEST(FlashRunnableTest, DurationTextReadsAsTheLoggedDuration)
{
    const struct
    {
        qint64 ms;
        const char* text;
    } cases[] = {
        { 0, "0 ms" },
        { 30, "30 ms" },
        { 300, "300 ms" },
        { 999, "999 ms" },
        { 1000, "1 s and 0 ms" },
        { 3030, "3 s and 30 ms" },
        { 3100, "3 s and 100 ms" },
        { 59900, "59 s and 900 ms" },
        { 60000, "1 min and 0 s" },
        { 61000, "1 min and 1 s" },
        { 3599999, "59 min and 59 s" },
        { 3600000, "1 h, 0 min and 0 s" },
        { 3723000, "1 h, 2 min and 3 s" },
        // A day and more goes on counting hours.
        { 90061000, "25 h, 1 min and 1 s" },
    };
    // The ranges shown: below 1000 only ms; below 60000 s and ms; below 3600000 min and s; above
    // that h, min and s. Example: 3723000 = 3600000 + 120000 + 3000, giving "1 h, 2 min and 3 s".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(FlashRunnable::durationText(c.ms).toStdString(), c.text);
    }
}

// Another phone on the port stops the run as one whose phone never came
// back (failed to enumerate), whether it waits for its start state or runs a
// command; no later command runs.
TEST(FlashRunnableTest, AnotherDeviceOnThePortFailsTheRunToEnumerate)
{
    struct ReplacedCase
    {
        const char* name;
        DeviceState start;
    };
    const std::vector<ReplacedCase> cases = {
        { "waiting for the start state", Pos },
        { "during a command", DnxFw },
    };
    const QString text = QStringLiteral("Device on port ") + testPort().toString()
        + QStringLiteral(" changed from SERIAL01 to OTHER01 during the flash; flash stopped");
    for (const ReplacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts calls to the second command's callback; a run stopped by the change must leave it
        // at 0.
        std::atomic<int> later { 0 };
        // The first command is given 60000 as its third argument; the second, an Adb command, only
        // increments later. A Pos start makes the change arrive while the run waits for its start
        // state; a DnxFw start makes it arrive during the first command.
        SingleRun run(makeConfiguration(
            c.start,
            { waiting(FlashTypes::Fastboot, 0, 60000),
              waiting(FlashTypes::Adb, 0, 0, [&](const SharedPointer<FlashRunner>&) { ++later; }) }));
        LogRecorder recorder(run.handler);
        std::atomic<bool> ended { false };
        std::thread worker([&] {
            run.run->run();
            ended = true;
        });
        // The 50 ms after flashing begins places the change inside the step the case names, not
        // before the run has reached it.
        ASSERT_TRUE(vqtest::waitUntil([&] { return run.device->isFlashing(); }));
        QThread::msleep(50);
        // Reports a different serial on the same port.
        apply(*run.device, entry(Pos, QStringLiteral("OTHER01")));
        EXPECT_TRUE(vqtest::waitUntil([&] { return ended.load(); }));
        worker.join();
        EXPECT_EQ(run.events.entries().last(), QStringLiteral("finished 1/5"));
        EXPECT_EQ(run.events.count("finished"), 1);
        EXPECT_EQ(later.load(), 0);
        EXPECT_EQ(recorder.count(Logger::ERROR, text), 1);
        EXPECT_EQ(run.device->getFlashState(), FlashDevice2::Idle);
        // The change must not rename the device: it keeps SERIAL01 although OTHER01 was reported.
        EXPECT_EQ(run.device->getSerial(), QStringLiteral("SERIAL01"));
        // A run stopped this way leaves its runner attached, so it is detached here before the
        // next case builds a new device.
        run.device->setFlashFile(FlashRunnerPtr());
    }
}

// The port changes while a start is prepared, the runner of an earlier run
// still attached (a run that ended early leaves it): the change is reported
// once, and the new run ends at once as failed to enumerate instead of
// waiting for a phone that left.
TEST(FlashRunnableTest, AnotherDeviceOnThePortWhileTheStartIsPreparedEndsTheRunAtOnce)
{
    // A run that waited for the phone would end on this time-out instead.
    Setting<std::atomic<int>, int> enumeration(FMConst::OS_NO_ENUM, 1);
    CountingScanner scanner;
    LogHandler handler;
    LogRecorder recorder(handler);
    // The third argument starts the device in the Preparing flash state, not in Idle.
    const FlashDevice2Ptr device = makeDevice(&scanner, Mos, FlashDevice2::Preparing);
    // Stands for the runner of an earlier run that ended early; it stays attached to the device.
    const FlashRunnerPtr earlier(new FlashRunner(nullptr, &handler, device, nullptr, {}));
    device->setFlashFile(earlier);
    // The change arrives before the new run exists, so the run has to notice it at its start
    // rather than wait for enumeration.
    apply(*device, entry(Pos, QStringLiteral("OTHER01")));

    FlashRunnable run(&handler, device, makeConfiguration(Pos, { waiting(FlashTypes::Shell, 0) }), {});
    run.setAutoDelete(false);
    SignalLog events;
    events.watch(&run, &FlashRunnable::flashStarted, &FlashRunnable::flashFinished,
                 &FlashRunnable::progressionChanged, &FlashRunnable::progressionInfoChanged);
    run.run();
    // No progress beyond 0/0: the run fails at once and never reaches its Shell command.
    EXPECT_EQ(events.entries().join('\n').toStdString(),
              "started\nprogress 0/0\ninfo Flash failed (Device enumeration)\nfinished 1/5");
    EXPECT_EQ(recorder.count(
                  Logger::ERROR,
                  QStringLiteral("Device on port ") + testPort().toString()
                      + QStringLiteral(" changed from SERIAL01 to OTHER01 during the flash; flash stopped")),
              1);
    // Detaches the earlier runner, which this test attached itself.
    device->setFlashFile(FlashRunnerPtr());
}

// A holder releases the runner of a finished run late, while a second run
// on the same device has begun: the released runner leaves that run's
// device flashing, and only the second run's own stop ends it. Half of the
// rounds release once the second run is flashing, half at the same time as
// it starts.
TEST(FlashRunnableTest, RunnerReleasedLateLeavesTheNextRunOfTheDeviceAlone)
{
    CountingScanner scanner;
    LogHandler handler;
    const auto quick = makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0) });
    const auto holding = makeConfiguration(DnxFw, { waiting(FlashTypes::Shell, 0, 60000) });
    // Many rounds raise the chance of hitting both timings between the release and the second
    // run's start.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const FlashDevice2Ptr device = makeDevice(&scanner, Mos);
        std::unique_ptr<FlashRunnable> first(new FlashRunnable(&handler, device, quick, {}));
        first->setAutoDelete(false);
        // The extra reference keeps the first run's runner alive after the runnable is destroyed
        // on the next lines.
        FlashRunnerPtr late = first->getRunner();
        first->run();
        first.reset();

        std::unique_ptr<FlashRunnable> second(new FlashRunnable(&handler, device, holding, {}));
        second->setAutoDelete(false);
        SignalLog events;
        events.watch(second.get(), &FlashRunnable::flashStarted, &FlashRunnable::flashFinished,
                     &FlashRunnable::progressionChanged, &FlashRunnable::progressionInfoChanged);
        // Even rounds release the runner once the device is flashing; odd rounds release it at
        // once, racing the second run's start.
        const bool afterStart = round % 2 == 0;
        std::thread releaser([&] {
            if (afterStart) {
                vqtest::waitUntil([&] { return device->isFlashing(); });
            }
            // Drops what may be the last reference to the earlier runner. Whatever that does must
            // not change the second run's device state.
            late.reset();
        });
        std::thread worker([&] { second->run(); });
        releaser.join();
        ASSERT_TRUE(vqtest::waitUntil([&] { return events.count(QStringLiteral("started")) == 1; }));
        // Still Flashing after the release: only the second run's own cancel may end it.
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Flashing);
        second->getRunner()->cancel();
        worker.join();
        // A cancel gives "finished 2/…", just as the cancelled case gives "finished 2/5" above.
        EXPECT_TRUE(events.entries().last().startsWith(QStringLiteral("finished 2/")))
            << events.entries().last().toStdString();
        EXPECT_EQ(device->getFlashState(), FlashDevice2::Idle);
    }
}
