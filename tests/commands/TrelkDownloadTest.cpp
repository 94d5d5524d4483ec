// The firmware-download command's runs over the stand-in download library:
// in-process (its calls read line by line from the library's journal, the
// retries, the texts, faults of the library, cancellation, the version) and
// through the built trelkburn as a child process; and the status-line
// parser both share.

#include "DownloadTestSupport.h"

#include <TrelkDldrLib.h>
#include <TrelkFlashCommand.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace commandstest;

namespace {

// The SoC serial most devices get. Being non-empty and free of '&', it keeps runs on the
// multi-target call, so it shows up in the journal's download lines and in the retry warning
// "Serial: SER1".
const QString kSerial = QStringLiteral("SER1");

// The command of most runs: no OS, a misc DnX file, no soft fuse, no wipe.
TrelkFlashCommand* newCommand(const QString& xxrDnx = QStringLiteral("xxr.bin"),
                              const QString& softFuse = QString(), bool wipe = false)
{
    // Constructor order is IFWI, IFWI DnX, OS, OS DnX, GP flag, misc DnX, soft fuse, wipe. The
    // journal helpers below list the files in the library's order instead, DnX before IFWI. Every
    // caller here wraps the returned object in a QScopedPointer, which owns it.
    return new TrelkFlashCommand(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"),
                                 QStringLiteral("os.img"), QStringLiteral("osdnx.bin"), QStringLiteral("GP7"),
                                 xxrDnx, softFuse, wipe);
}

QString multiTarget(const QString& device, const QString& softFuse = QString())
{
    // The journal line a multi-target download must leave: dnx, ifwi, OS DnX, OS, GP flag, device
    // and soft fuse, tab-separated. With no soft fuse the line ends in a bare tab, e.g.
    // "...\tGP7\tSER1\t". The misc DnX never appears here, because setUp's setMiscDnx line carries
    // it.
    return QStringLiteral("downloadMultiTarget\tdnx.bin\tifwi.bin\tosdnx.bin\tos.img\tGP7\t") + device
        + QLatin1Char('\t') + softFuse;
}

QString solo(const QString& softFuse = QString())
{
    // The solo form of the same line, with no device field, so the soft fuse follows the GP flag
    // directly.
    return QStringLiteral("downloadSolo\tdnx.bin\tifwi.bin\tosdnx.bin\tos.img\tGP7\t") + softFuse;
}

// The calls before the first download of an in-process run.
QStringList setUp(const char* wipe, const QString& miscDnx)
{
    // The expected set-up order: allocation, 40 detection attempts, integer option 1, a status
    // callback with its data pointer, the wipe flag as the text given, then the misc DnX. An empty
    // miscDnx yields "setMiscDnx\tfalse\t" with a trailing tab; a name yields "true" and the name.
    return { "alloc",
             "setDetectionAttempts\t40",
             "setIntegerOption\t1",
             "setStatusCallback\tfunction\tdata",
             QStringLiteral("setWipeIfwi\t") + QLatin1String(wipe),
             miscDnx.isEmpty() ? QStringLiteral("setMiscDnx\tfalse\t")
                               : QStringLiteral("setMiscDnx\ttrue\t") + miscDnx };
}

// Calls cancel() on the runner once the journal shows a download.
std::thread cancelDuringDownload(const TrelkScript& script, const FlashRunnerPtr& runner)
{
    // The script is captured by reference and the runner by copy, so every caller joins the thread
    // before its TrelkScript goes out of scope.
    return std::thread([&script, runner]() {
        // Any line starting with "download" matches, both downloadMultiTarget and downloadSolo.
        // The cancel therefore lands only after the command has passed its own checks and entered
        // the library.
        vqtest::waitUntil([&script] {
            for (const QString& line : script.journal()) {
                if (line.startsWith(QLatin1String("download"))) {
                    return true;
                }
            }
            return false;
        });
        runner->cancel();
    });
}

// Whether a process still runs whose command line holds the text.
bool processWithArgument(const QString& text)
{
    // Linux only. Each /proc/<pid>/cmdline holds the arguments separated by NUL bytes, so a plain
    // contains() finds the text inside any single argument.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    const QByteArray needle = text.toUtf8();
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        // Entries that are not processes, or processes that exit during the scan, fail to open and
        // are skipped.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Three scripted attempts, fail, fail and ok. Each failure is followed by getLastError, and the
// run ends with a single dealloc.
TEST(TrelkDownloadTest, InProcessFailFailOkRetriesAndKeepsTheSecondFailure)
{
    // true selects the in-process path; the front-end tests pass false to run trelkburn as a child
    // process.
    DownloadSettings settings(true);
    // Each result line is used by one download attempt, in order.
    TrelkScript script("result=fail:5:first failure\n"
                       "result=fail:7:second failure\n"
                       "result=ok\n");
    TestRun run(socDevice(kSerial));
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    QString message;
    EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 0)
        << describe(run.recorder.lines());
    EXPECT_EQ(script.journal(),
              (setUp("false", QStringLiteral("xxr.bin"))
               + QStringList { multiTarget(kSerial), "getLastError\t5\tfirst failure", multiTarget(kSerial),
                               "getLastError\t7\tsecond failure", multiTarget(kSerial), "dealloc" }));
    // Two warnings for three attempts: one before each retry and none after the successful last
    // try.
    EXPECT_EQ(run.recorder.count(Logger::WARNING, QStringLiteral("Retry IFW Flashing - Serial: SER1")), 2);
    // The run succeeded with result 0, yet the message still holds the last failure's code and
    // text; a later success does not clear it.
    EXPECT_EQ(message, QStringLiteral("Trelk API exited with error code 7 (second failure)"));
    // The run's own lines, in order.
    EXPECT_EQ(
        run.recorder.texts(Logger::INFO),
        (std::vector<QString> { "Disabling Trelk wipe out IFWI option", "Enabling Trelk Misc DnX xxr.bin",
                                "Trelk Soft Fuse not set", "Using Trelk MT interface (new API)",
                                "Trelk Soft Fuse not set", "Using Trelk MT interface (new API)",
                                "Trelk Soft Fuse not set", "Using Trelk MT interface (new API)" }));
    // The GP flag line comes once per run. By contrast, the soft-fuse and interface INFO lines
    // above repeat on every attempt, and the wipe and misc DnX lines appear once.
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("Flash ifwi with GPFlag GP7")), 1);
}

TEST(TrelkDownloadTest, InProcessRunsOfOneKind)
{
    // One in-process run: the script text fed to the library, the device's SoC serial, the solo
    // setting, the command's arguments, and the expected result code, message and journal.
    struct RunCase
    {
        const char* name;
        QByteArray control;
        QString socSerial;
        bool solo;
        // The command: misc DnX, soft fuse, wipe.
        QString xxrDnx;
        QString softFuse;
        bool wipe;
        int result;
        QString message;
        QStringList journal;
        // Lines the run's log must hold (level, text), each once.
        std::vector<Line> logged;
    };
    // The warning for a serial the command will not use. The port comes from usbPort() and %1 is
    // filled with the case's serial.
    const QString unusable = QStringLiteral("No usable SoC serial '%1' on port ") + usbPort().toString()
        + QStringLiteral(": any device in download mode may be flashed");
    // Notes on the cases. 0x80000001 is reported unsigned as 2147483649; the message trims the
    // error text while the journal keeps its blanks. A single fail line fails all three tries, for
    // result 1. An empty or '&' serial switches to solo and warns, while the solo setting does not
    // warn. The lowercase "none" misc DnX is disabled, but "NONE" is kept as a soft-fuse file
    // name. A null allocation stops after "alloc". A throw counts as a failed attempt with code 0
    // and empty text.
    const std::vector<RunCase> cases = {
        { "always failing with blanks around the text and the top bit set",
          "result=fail:0x80000001:  spaced text  \n",
          kSerial,
          false,
          QString(),
          QString(),
          false,
          1,
          "Trelk API exited with error code 2147483649 (spaced text)",
          setUp("false", QString())
              + QStringList { multiTarget(kSerial), "getLastError\t2147483649\t  spaced text  ",
                              multiTarget(kSerial), "getLastError\t2147483649\t  spaced text  ",
                              multiTarget(kSerial), "getLastError\t2147483649\t  spaced text  ", "dealloc" },
          { { Logger::INFO, "Disabling Trelk Misc DnX" } } },
        { "empty SoC serial: solo, with the warning once",
          "result=ok\n",
          QString(),
          false,
          QString(),
          QString(),
          true,
          0,
          QString(),
          setUp("true", QString()) + QStringList { solo(), "dealloc" },
          { { Logger::WARNING, unusable.arg(QString()) },
            { Logger::INFO, "Using Trelk Solo interface (new API)" },
            { Logger::INFO, "Enabling Trelk wipe out IFWI option" } } },
        { "serial with &: solo, retry line without serial",
          "result=fail:1:busy\nresult=ok\n",
          QStringLiteral("A&B"),
          false,
          QString(),
          QString(),
          false,
          0,
          "Trelk API exited with error code 1 (busy)",
          setUp("false", QString()) + QStringList { solo(), "getLastError\t1\tbusy", solo(), "dealloc" },
          { { Logger::WARNING, unusable.arg(QStringLiteral("A&B")) },
            { Logger::WARNING, "Retry IFW Flashing" } } },
        { "solo setting with a real serial: no warning",
          "result=ok\n",
          kSerial,
          true,
          QString(),
          QString(),
          false,
          0,
          QString(),
          setUp("false", QString()) + QStringList { solo(), "dealloc" },
          { { Logger::INFO, "Using Trelk Solo interface (new API)" } } },
        { "NONE in capitals is a soft-fuse file",
          "result=ok\n",
          kSerial,
          false,
          QStringLiteral("none"),
          QStringLiteral("NONE"),
          false,
          0,
          QString(),
          setUp("false", QString()) + QStringList { multiTarget(kSerial, QStringLiteral("NONE")), "dealloc" },
          { { Logger::INFO, "Trelk Soft Fuse (file: NONE)" } } },
        { "null allocation",
          "alloc=null\n",
          kSerial,
          false,
          QString(),
          QString(),
          false,
          1,
          "Failed to allocate Trelk downloader",
          QStringList { "alloc\tnull" },
          {} },
        { "a throwing library fails the attempt as a false result does",
          "result=throw:library broke\nresult=ok\n",
          kSerial,
          false,
          QString(),
          QString(),
          false,
          0,
          "Trelk API exited with error code 0 ()",
          setUp("false", QString())
              + QStringList { multiTarget(kSerial), "getLastError\t0\t", multiTarget(kSerial), "dealloc" },
          { { Logger::ERROR, "Trelk API threw an exception: library broke" },
            { Logger::WARNING, "Retry IFW Flashing - Serial: SER1" } } },
    };
    // Each case builds fresh settings, script, run and command, so journals and logs from
    // different cases never mix.
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the solo setting.
        DownloadSettings settings(true, c.solo);
        TrelkScript script(c.control);
        TestRun run(socDevice(c.socSerial));
        QScopedPointer<TrelkFlashCommand> command(newCommand(c.xxrDnx, c.softFuse, c.wipe));
        QString message;
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), c.result)
            << describe(run.recorder.lines());
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(script.journal(), c.journal);
        // Each listed line must appear exactly once, so a line repeated per attempt would fail
        // here.
        for (const Line& line : c.logged) {
            EXPECT_EQ(run.recorder.count(line.level, line.text), 1) << line.text.toStdString() << "\n"
                                                                    << describe(run.recorder.lines());
        }
        // The warning is expected only without the solo setting and with an empty or '&' serial.
        // Under the solo setting the serial is not judged, so there is no warning.
        EXPECT_EQ(run.recorder.countStartingWith(Logger::WARNING, QStringLiteral("No usable SoC serial")),
                  (!c.solo && (c.socSerial.isEmpty() || c.socSerial.contains('&'))) ? 1 : 0);
        // The same run again warns no more.
        if (c.result == 0 && c.socSerial.isEmpty()) {
            // A second performCommand on the same command and runner still leaves exactly one
            // warning in the run's log. This check applies only to the successful empty-serial
            // case.
            EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 0);
            EXPECT_EQ(run.recorder.countStartingWith(Logger::WARNING, QStringLiteral("No usable SoC serial")),
                      1);
        }
    }
}

TEST(TrelkDownloadTest, InProcessRefusalsBeforeTheLibrary)
{
    // All four refusals share this script. The empty journal at the end proves none of them
    // reached even the allocation.
    DownloadSettings settings(true);
    TrelkScript script("result=ok\n");
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    {
        TestRun run(socDevice(kSerial));
        QString message;
        // A retry number of 2 is refused, and the message echoes the number.
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 2, message), 1);
        EXPECT_EQ(message, QStringLiteral("Invalid retry number (2)"));
    }
    {
        // The TestRun gives a valid runner, but a null device is passed in its place.
        TestRun run;
        QString message;
        EXPECT_EQ(command->performCommand(run.runner, FlashDevice2Ptr(), 1, message), 1);
        EXPECT_EQ(message, QStringLiteral("Invalid device connection"));
    }
    {
        // With no TestRun there is no run log to read, so a MessageRecorder catches the trace line
        // the null runner produces.
        MessageRecorder messages;
        QString message;
        EXPECT_EQ(command->performCommand(FlashRunnerPtr(), socDevice(kSerial), 1, message), 1);
        EXPECT_TRUE(messages.has(LOG_TRACE, QStringLiteral("Invalid runner pointer")));
    }
    {
        // An argument that cannot be expanded.
        TestRun run(socDevice(kSerial));
        // The IFWI argument names an unknown parameter, so expansion fails before any library
        // call. Only a non-empty message is required.
        TrelkFlashCommand unknown(QStringLiteral("${no_such_parameter}"), QStringLiteral("dnx.bin"),
                                  QString(), QString(), QStringLiteral("GP7"), QString(), QString(), false);
        QString message;
        EXPECT_EQ(unknown.performCommand(run.runner, run.runner->getDevice(), 1, message), 1);
        EXPECT_FALSE(message.isEmpty());
    }
    EXPECT_TRUE(script.journal().isEmpty());
}

// A cancel while the library is busy with the first download (held in a step
// that reports nothing): the download is not interrupted. The statuses it
// sends after the cancel, on the calling thread or on the library's own, are
// only logged, and nothing crosses the library; once the download has
// returned, the command ends as cancelled with the failure's text, with no
// retry line and no second download.
TEST(TrelkDownloadTest, InProcessCancelDuringTheFirstDownloadPreventsTheSecond)
{
    // Both delivery paths for the statuses the script sends after the cancel are run through the
    // same checks.
    for (const bool ownThread : { false, true }) {
        SCOPED_TRACE(ownThread ? "statuses on the library's own thread" : "statuses on the calling thread");
        DownloadSettings settings(true);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // While this file holds "hold", the scripted download waits inside the library and reports
        // nothing.
        const QString hold = dir.filePath(QStringLiteral("hold"));
        // Truncates, then writes the word. It returns true only when the whole word was written.
        const auto writeHold = [&hold](const QByteArray& word) {
            QFile file(hold);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(word) == word.size();
        };
        ASSERT_TRUE(writeHold("hold"));
        // QFile::encodeName turns the path into local 8-bit bytes for the script. The two statuses
        // follow the hold, so they arrive after the cancel.
        TrelkScript script("hold=" + QFile::encodeName(hold)
                           + "\nstatus=TRELK-LOG--Still writing\nstatus=TRELK-PROGRESS--42\n"
                           + (ownThread ? "status_thread=1\n" : "") + "result=fail:9:interrupted\n");
        TestRun run(socDevice(kSerial));
        QScopedPointer<TrelkFlashCommand> command(newCommand());
        std::thread canceller = cancelDuringDownload(script, run.runner);
        // The release waits for the canceller to finish. cancel() therefore always lands while the
        // download is held, never after it has returned.
        std::thread releaser([&] {
            canceller.join();
            writeHold("go");
        });
        QString message;
        // This call blocks on the test thread until the hold is released.
        const int result = command->performCommand(run.runner, run.runner->getDevice(), 1, message);
        // Joined before any ASSERT. An early return would otherwise destroy a joinable thread, and
        // its reference captures would outlive this iteration.
        releaser.join();
        ASSERT_TRUE(run.runner->isCancelled());

        // Result 3 is the cancelled outcome. The message still holds the interrupted download's
        // error text, and the journal shows no second download.
        EXPECT_EQ(result, 3);
        EXPECT_EQ(message, QStringLiteral("Trelk API exited with error code 9 (interrupted)"));
        // The "Still writing" status that came after the cancel is still logged, exactly once.
        EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("TRELK-LOG--Still writing")), 1);
        EXPECT_EQ(run.recorder.countStartingWith(Logger::WARNING, QStringLiteral("Retry IFW Flashing")), 0);
        EXPECT_EQ(script.journal(),
                  (setUp("false", QStringLiteral("xxr.bin"))
                   + QStringList { multiTarget(kSerial), "getLastError\t9\tinterrupted", "dealloc" }));
    }
}

// A release of the download object that throws, at the end of a run that
// succeeded or failed: it is logged, and the run keeps its own outcome.
TEST(TrelkDownloadTest, InProcessReleaseThatThrowsIsLoggedAndTheRunKeepsItsOutcome)
{
    const struct
    {
        const char* name;
        // The script line that sets how the downloads end before the throwing release.
        QByteArray result;
        int code;
    } cases[] = {
        { "after a success", "result=ok\n", 0 },
        { "after three failed downloads", "result=fail:5:broken\n", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadSettings settings(true);
        // The release fault is appended after the result line. In the second case the single fail
        // line serves all three attempts, giving result 1.
        TrelkScript script(c.result + "dealloc=throw:release broke\n");
        TestRun run(socDevice(kSerial));
        QScopedPointer<TrelkFlashCommand> command(newCommand());
        QString message;
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), c.code);
        EXPECT_EQ(
            run.recorder.count(Logger::ERROR, QStringLiteral("Trelk API threw an exception: release broke")),
            1);
        // The release is still attempted as the last call, whatever the downloads' outcome.
        EXPECT_EQ(script.journal().last(), QStringLiteral("dealloc"));
    }
}

TEST(TrelkDownloadTest, StatusFromTheLibrarysHelperThreadReachesTheLogAndProgress)
{
    DownloadSettings settings(true);
    // status_thread=1 sends these statuses from a thread the library starts, not from the calling
    // thread.
    TrelkScript script("status=TRELK-LOG--Detecting device\n"
                       "status=TRELK-PROGRESS--42\n"
                       "status=TRELK-STATUS--PASS\n"
                       "status=TRELK-PROGRESS--42\n"
                       "status_thread=1\n"
                       "result=ok\n");
    TestRun run(socDevice(kSerial));
    // The recorder follows this runner's progress. Clearing it drops anything recorded before the
    // command runs.
    ProgressRecorder progress(*run.runner);
    progress.clear();
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    QString message;
    EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 0);
    // PASS moves progress to 100 of 200 and makes 100 the offset for later progress. The second 42
    // therefore reads 100 + 42 = 142/200.
    EXPECT_EQ(progress.values(), (QStringList { "42/200", "100/200", "142/200" }));
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("TRELK-LOG--Detecting device")), 1);
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("TRELK-PROGRESS--42")), 2);
    // A PASS status sets progress but is not logged at INFO.
    EXPECT_EQ(run.recorder.countStartingWith(Logger::INFO, QStringLiteral("TRELK-STATUS--PASS")), 0);
}

TEST(TrelkDownloadTest, ToolVersionIsTheLibrarysOrUnknown)
{
    {
        // toolVersion allocates a downloader, reads the library version and releases it; the
        // version text is passed through whole.
        TrelkScript script("version=9.8.7 custom\n");
        EXPECT_EQ(TrelkFlashCommand::toolVersion(), QStringLiteral("9.8.7 custom"));
        EXPECT_EQ(script.journal(), (QStringList { "alloc", "getLibraryVersion\t9.8.7 custom", "dealloc" }));
    }
    {
        // Without a version line, the expected text is TrelkDldrLib::getVersion() with a suffix.
        TrelkScript script("result=ok\n");
        EXPECT_EQ(TrelkFlashCommand::toolVersion(),
                  QString::fromLatin1(TrelkDldrLib::getVersion()) + QStringLiteral(" (stand-in)"));
    }
    TrelkScript script("alloc=null\n");
    // A null allocation yields "unknown", and no further call follows the failed allocation.
    EXPECT_EQ(TrelkFlashCommand::toolVersion(), QStringLiteral("unknown"));
    EXPECT_EQ(script.journal(), (QStringList { "alloc\tnull" }));
}

TEST(TrelkDownloadTest, StatusLineParser)
{
    // One status line, the level it should be logged at, and the progress it should set.
    struct ParseCase
    {
        QString line;
        // -1: nothing logged.
        int level;
        // Empty: no progress set.
        QString progress;
    };
    // One run's lines in order: the progress offset carries over.
    const std::vector<ParseCase> cases = {
        { "", -1, "" },
        { "   ", -1, "" },
        { "TRELK-PROGRESS--42", Logger::DEBUG, "42/200" },
        { "TRELK-STATUS--PASS", -1, "100/200" },
        { "TRELK-PROGRESS--42", Logger::DEBUG, "142/200" },
        { "TRELK-STATUS--PASS", -1, "" },
        { "TRELK-PROGRESS--not a number", Logger::DEBUG, "" },
        { "TRELK-STATUS--Error Code: 0 - Success", Logger::INFO, "" },
        { "TRELK-STATUS--USBSN:ABC12--Error Code: 5 - no device", Logger::WARNING, "" },
        { "TRELK-STATUS--Error Code: 0 - Success!", Logger::WARNING, "" },
        { "TRELK-STATUS--Detecting device", Logger::INFO, "" },
        { "TRELK-LOG--hello", Logger::DEBUG, "" },
        { "trelk-log--hello", Logger::DEBUG, "" },
        { "trelk-log--BATI low", Logger::WARNING, "" },
        { "TRELK-LOG--a--BATI", Logger::WARNING, "" },
        { "TRELK-OTHER--x", Logger::DEBUG, "" },
        { "Using Trelk MT interface (new API)", Logger::INFO, "" },
        { "  TRELK-LOG--padded  ", Logger::DEBUG, "" },
    };
    // One run and one CallbackData serve every line. The progress offset kept in data.extra
    // therefore carries from line to line, as it does during a real download.
    TestRun run;
    ProgressRecorder progress(*run.runner);
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    // Binds the command, its parser method and the runner whose log and progress receive the
    // results.
    TrelkFlashCommand::CallbackData data(command.data(), &TrelkFlashCommand::logParser, run.runner);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Log and progress are cleared per line, so each expectation covers only that line's
        // effects.
        run.recorder.clear();
        progress.clear();
        // Rules the table shows: blank lines are ignored, and the prefix is matched without regard
        // to case. "Error Code: 0 - Success" is INFO only when exact; with a serial prefix or a
        // trailing "!" it is a WARNING. "BATI" anywhere in a LOG line makes it a WARNING. A
        // progress value that is not a number is only logged.
        command->logParser(c.line, data);
        const std::vector<Line> lines = run.recorder.lines();
        if (c.level < 0) {
            EXPECT_TRUE(lines.empty()) << describe(lines);
        } else {
            ASSERT_EQ(lines.size(), 1u) << describe(lines);
            EXPECT_EQ(lines.front().level, c.level);
            // The logged text is the trimmed line, as the padded LOG case shows.
            EXPECT_EQ(lines.front().text, c.line.trimmed());
        }
        EXPECT_EQ(progress.values(), c.progress.isEmpty() ? QStringList() : QStringList { c.progress });
    }
    // The first PASS set the offset to 100. The second PASS, after 142, set no progress and left
    // the offset unchanged.
    EXPECT_EQ(data.extra, 100ull);
}

TEST(TrelkDownloadTest, FrontEndRunsTheBuiltTrelkburnWithNineArguments)
{
    // false runs the download through the built trelkburn as a child process.
    DownloadSettings settings(false);
    TrelkScript script("status=TRELK-PROGRESS--42\n"
                       "status=TRELK-STATUS--PASS\n"
                       "status=TRELK-PROGRESS--42\n"
                       "status=TRELK-STATUS--Error Code: 0 - Success\n"
                       "result=ok\n");
    TestRun run(socDevice(kSerial));
    ProgressRecorder progress(*run.runner);
    progress.clear();
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    const QString program = vqtest::binDir() + QStringLiteral("/trelkburn");
    // The nine quoted arguments are: serial, dnx, ifwi, OS DnX, OS, GP flag, misc DnX, soft fuse
    // and wipe. An empty soft fuse becomes "none" and no wipe becomes "0".
    EXPECT_EQ(command->getLogCommand(run.runner),
              QLatin1Char('"') + program
                  + QStringLiteral("\" \"SER1\" \"dnx.bin\" \"ifwi.bin\" \"osdnx.bin\" \"os.img\" \"GP7\" "
                                   "\"xxr.bin\" \"none\" \"0\""));
    QString message;
    EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 0)
        << message.toStdString() << describe(run.recorder.lines());
    // The child sets up the library in its own order. It registers the callback first with null
    // data, adds setIntegerOption2 -1, and the journal ends at the download with no dealloc.
    EXPECT_EQ(script.journal(),
              (QStringList { "alloc", "setStatusCallback\tfunction\tnull", "setDetectionAttempts\t40",
                             "setIntegerOption\t1", "setIntegerOption2\t-1", "setMiscDnx\ttrue\txxr.bin",
                             "setWipeIfwi\tfalse", multiTarget(kSerial) }));
    // Its lines parse as the library's status messages do in-process.
    EXPECT_EQ(progress.values(), (QStringList { "42/200", "100/200", "142/200" }));
    EXPECT_EQ(run.recorder.count(Logger::DEBUG, QStringLiteral("TRELK-PROGRESS--42")), 2);
    EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("TRELK-STATUS--Error Code: 0 - Success")), 1);
    // The child's wording has a colon, unlike the in-process "Enabling Trelk Misc DnX xxr.bin".
    EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("Enabling Trelk Misc DnX: xxr.bin")), 1);
    EXPECT_EQ(run.recorder.count(Logger::INFO, QStringLiteral("trelkburn exited with success")), 1);

    // In-process, the logged command line names no program path.
    DownloadSettings onDemand(true);
    // The child's program path is absent in-process, where only the quoted name "trelkburn" starts
    // the line.
    EXPECT_TRUE(command->getLogCommand(run.runner).startsWith(QStringLiteral("\"trelkburn\" \"SER1\" ")));
}

TEST(TrelkDownloadTest, FrontEndFailureEndsAtOnceAndCancelKillsTrelkburn)
{
    DownloadSettings settings(false);
    {
        TrelkScript script("result=fail:3:bad image\n");
        // An empty serial sends the child down the solo path and still produces the
        // unusable-serial warning.
        TestRun run(socDevice(QString()));
        QScopedPointer<TrelkFlashCommand> command(newCommand());
        QString message;
        // Exit code 255 on the only try: the default failure, not a retry.
        EXPECT_EQ(command->performCommand(run.runner, run.runner->getDevice(), 1, message), 1);
        // The child's exit is logged with the library's error code and text.
        EXPECT_EQ(
            run.recorder.count(Logger::INFO, QStringLiteral("trelkburn exited with error code 3 bad image")),
            1);
        // Exactly one download: a failure of the child is not retried.
        EXPECT_EQ(script.journal().filter(QStringLiteral("download")), QStringList { solo() });
        EXPECT_EQ(run.recorder.countStartingWith(Logger::WARNING,
                                                 QStringLiteral("No usable SoC serial '' on port")),
                  1);
    }
    // A download that outlasts the hang guard: only the cancel ends it in time.
    TrelkScript script("delay_ms=" + QByteArray::number(vqtest::kOutlastsHangGuardMs) + "\nresult=ok\n");
    // The scripted delay outlasts the hang guard, so the run can finish in time only if the cancel
    // ends it.
    TestRun run(socDevice(kSerial));
    // A file name no other process carries.
    const QString marker = script.dir() + QStringLiteral("/ifwi-marker.bin");
    // The marker path serves as the IFWI, so the child's command line carries it and
    // processWithArgument can look for it afterwards.
    TrelkFlashCommand command(marker, QStringLiteral("dnx.bin"), QString(), QString(), QStringLiteral("GP7"),
                              QString(), QString(), false);
    std::thread canceller = cancelDuringDownload(script, run.runner);
    QElapsedTimer timer;
    timer.start();
    QString message;
    const int result = command.performCommand(run.runner, run.runner->getDevice(), 1, message);
    canceller.join();
    // Result 3 is the cancelled outcome. The elapsed time and the missing marker process show the
    // child was killed, not waited for.
    EXPECT_EQ(result, 3);
    EXPECT_LT(timer.elapsed(), vqtest::kHangGuardMs);
    EXPECT_FALSE(processWithArgument(marker));
}

TEST(TrelkDownloadTest, ConcurrentInProcessRunsKeepTheirOwnProgressAndLog)
{
    DownloadSettings settings(true);
    TrelkScript script("status=TRELK-PROGRESS--42\n"
                       "status=TRELK-STATUS--PASS\n"
                       "status=TRELK-PROGRESS--42\n"
                       "status_thread=1\n"
                       "result=ok\n");
    // Eight runs share one command object and one script.
    const int kRuns = 8;
    std::vector<std::unique_ptr<TestRun>> runs;
    std::vector<std::unique_ptr<ProgressRecorder>> progress;
    for (int i = 0; i < kRuns; ++i) {
        // Each run gets its own serial. The runs are held by pointer so they stay at fixed
        // addresses while the vectors grow, since the recorders and threads refer to them.
        runs.emplace_back(new TestRun(socDevice(QStringLiteral("SER%1").arg(i))));
        progress.emplace_back(new ProgressRecorder(*runs.back()->runner));
        progress.back()->clear();
    }
    QScopedPointer<TrelkFlashCommand> command(newCommand());
    // Starts at -1, so a thread that never stored its result fails the check below.
    std::vector<int> results(kRuns, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        // i is captured by value so each thread keeps its own index; everything else is shared by
        // reference.
        threads.emplace_back([&, i]() {
            QString message;
            results[i] = command->performCommand(runs[i]->runner, runs[i]->runner->getDevice(), 1, message);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        // Each run must see exactly its own three progress steps; any offset or status crossing
        // between runs would change these values.
        EXPECT_EQ(progress[i]->values(), (QStringList { "42/200", "100/200", "142/200" }));
        EXPECT_EQ(runs[i]->recorder.count(Logger::DEBUG, QStringLiteral("TRELK-PROGRESS--42")), 2);
        EXPECT_EQ(runs[i]->recorder.count(Logger::INFO, QStringLiteral("Using Trelk MT interface (new API)")),
                  1);
    }
    // One release per run, each allocation paired with its own dealloc.
    EXPECT_EQ(script.journal().filter(QStringLiteral("dealloc")).size(), kRuns);
}
