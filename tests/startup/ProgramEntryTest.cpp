// The shared start-up and shut-down of both programs, run as a child process
// (tests/startup/stub) with a stub controller: every road's standard output,
// standard error and exit code, the "-l" scan, "--debuglog" and the
// debugger output.

#include "ProgramEntry.h"
#include "TestUtils.h"
#include "Vorteq.h"

#include <VorteqLib.h>
#include <VtqErrorCode.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Environment = std::map<QString, QString>;

// Regex for the 21-character console stamp: three slash-separated digit pairs, a space, three
// colon-separated pairs, then a dot and three digits. It has no anchors, so each pattern builder
// adds ^ and $ around it.
const char* const kTimePattern = "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}";

// What one run of the stub program gave.
struct StubRun
{
    // Stays false when the temporary HOME cannot be made, the stub does not start, or it outlives
    // the hang guard. Each test asserts on it first.
    bool finished = false;
    // The crash status and the -1 code are defaults, so a run that never finished cannot pass as a
    // normal exit with code 0.
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the stub program with the arguments, in an empty HOME of its own and
// with only the stub settings given (the debugger output off unless given).
// With merged set, standard error joins standard output in order.
StubRun runStub(const QStringList& arguments, const Environment& settings = {}, bool merged = false)
{
    // Every early return hands back this default run.
    StubRun run;
    QTemporaryDir home;
    if (!home.isValid()) {
        return run;
    }
    // Starts from the inherited environment but strips every VQ_STUB_ setting and VQ_DEBUG_OUTPUT.
    // This keeps a value set in the calling shell from changing the run; the debugger output stays
    // off unless the caller's settings add it. keys() returns a list by value, so removing entries
    // while looping over it is sound.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("VQ_STUB_")) || name == QLatin1String("VQ_DEBUG_OUTPUT")) {
            environment.remove(name);
        }
    }
    // HOME is a fresh empty folder. Whatever the stub writes there is deleted when home goes out
    // of scope after the process has ended.
    environment.insert(QStringLiteral("HOME"), home.path());
    // The offscreen platform lets the toolkit start with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The caller's settings go in last, so they override HOME, QT_QPA_PLATFORM and any inherited
    // value of the same name.
    for (const auto& setting : settings) {
        environment.insert(setting.first, setting.second);
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    if (merged) {
        // With merged channels the standard error text lands in run.out in order, and run.err
        // stays empty. Tests that merge therefore inspect only run.out.
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // VQ_STARTUP_STUB_PROGRAM is a build-time macro that QStringLiteral turns into the stub
    // program's path.
    process.start(QStringLiteral(VQ_STARTUP_STUB_PROGRAM), arguments);
    if (!process.waitForStarted(vqtest::kHangGuardMs)) {
        return run;
    }
    run.finished = process.waitForFinished(vqtest::kHangGuardMs);
    if (!run.finished) {
        // On a hang the stub is killed and reaped before returning, so it does not outlive the
        // test or its temporary HOME.
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // Status, code and both streams are read only after a finished run; the streams are decoded as
    // UTF-8.
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList linesOf(const QString& text)
{
    // Splitting "a\nb\n" gives a, b and an empty tail that is dropped, leaving two lines. An empty
    // text gives no lines at all. Carriage returns are kept.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The final console line of a run that ended with the code.
QString exitLinePattern(int code)
{
    // Code 0 takes the INFO tag and any other code, negatives included, takes ERROR. Both tags are
    // padded to seven characters before the colon. For code 18 the pattern ends in "ERROR  : ...
    // exited with code 18$".
    return QStringLiteral("^%1  %2: Vorteq Lite exited with code %3$")
        .arg(QLatin1String(kTimePattern), code == 0 ? QStringLiteral("INFO   ") : QStringLiteral("ERROR  "),
             QString::number(code));
}

bool matches(const QString& pattern, const QString& line)
{
    // The pattern is compiled anew on each call. An invalid pattern yields no match.
    return QRegularExpression(pattern).match(line).hasMatch();
}

QString fatalLinePattern(const QString& text)
{
    // The text is escaped so that "std::bad_alloc" or a singleton message is matched literally.
    return QStringLiteral("^%1  FATAL  : %2$")
        .arg(QLatin1String(kTimePattern), QRegularExpression::escape(text));
}

// A message-log line as the console echo shows it.
QString logLinePattern(const QString& tag, const QString& text)
{
    // The tag goes in unescaped, directly after the stamp, so callers pass its leading spaces, as
    // in "  TRACE  ". The text is escaped, and the pattern demands ": " between them.
    return QStringLiteral("^%1%2: %3$")
        .arg(QLatin1String(kTimePattern), tag, QRegularExpression::escape(text));
}

int indexOfMatch(const QStringList& lines, const QString& pattern)
{
    // Returns the first matching line's index, or -1 when no line matches.
    for (int i = 0; i < lines.size(); ++i) {
        if (matches(pattern, lines.at(i))) {
            return i;
        }
    }
    return -1;
}

QString expectedArchitecture()
{
#if defined(__x86_64__)
    // The names follow the compiler's target macros. On any other target the expected architecture
    // is empty, and so is its slot in the version and property lines.
    return QStringLiteral("x64");
#elif defined(__i386__)
    return QStringLiteral("x86");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    return QString();
#endif
}

QString versionLine()
{
    // The date comes from the library at run time, so the expected line follows each build.
    return QStringLiteral("Corvane(R) Vorteq Lite V 5.3.4.1 %1 (build on %2)")
        .arg(expectedArchitecture(), QString::fromLatin1(VorteqLib::getBuildDate()));
}

// The help text as the fixture gives it, with this build's date.
QString expectedHelpMessage()
{
    QFile file(vqtest::fixture(QStringLiteral("startup/help-message.txt")));
    // A missing fixture gives an empty text; the first road test asserts against this.
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    // The fixture stays the same across builds because only the @BUILD_DATE@ placeholder changes.
    return QString::fromLatin1(file.readAll())
        .replace(QStringLiteral("@BUILD_DATE@"), QString::fromLatin1(VorteqLib::getBuildDate()));
}

// What the hash manager writes to the debug output while it is destroyed.
const QStringList kHashManagerLines
    = { QStringLiteral("Destructor of HashManager..."), QStringLiteral("Clear jobs"),
        QStringLiteral("Wake threads"), QStringLiteral("Wait hash thread finished"),
        QStringLiteral("Destructor of HashManager OK") };

// Where the lines appear in order in the output; empty when they do not.
std::vector<int> positionsInOrder(const QStringList& output, const QStringList& wanted)
{
    // Each search starts just past the previous hit, so the wanted lines must appear in that
    // order, though other lines may come between them. Output [A, x, B] gives {0, 2} for [A, B],
    // but nothing for [B, A]. Matching is by whole-line equality.
    std::vector<int> positions;
    int from = 0;
    for (const QString& line : wanted) {
        const int at = output.indexOf(line, from);
        if (at < 0) {
            return {};
        }
        positions.push_back(at);
        from = at + 1;
    }
    return positions;
}

// One road of the start-up: a command line and what the stub's init does.
struct Road
{
    // Shown by SCOPED_TRACE, and also compared by the first road test to single out "program
    // refuses".
    const char* name;
    QStringList arguments;
    Environment settings;
    // The exit code the stub must end with, whether set by the command line or by the VQ_STUB_INIT
    // and VQ_STUB_EXIT settings.
    int exitCode;
    // The exact standard output of a single-action road; empty when the
    // output is the final console line alone.
    QString singleActionOutput;
    // The text of the FATAL line on standard error; empty when standard
    // error stays empty.
    QString fatalText;
};

std::vector<Road> roads()
{
    // The help road expects the fixture text, a newline, every error code string and another
    // newline.
    const QString errorCodes = VtqErrorCode::getAllErrorCodeStr();
    const QString help = expectedHelpMessage() + QLatin1Char('\n') + errorCodes + QLatin1Char('\n');
    const QString version = versionLine() + QLatin1Char('\n');
    // The table fixes precedence. --version wins over --help whatever their order, help wins over
    // --get-error-code, and the first --get-error-code counts. An unknown or non-numeric code
    // still exits with 0, while a trailing option with no value ends with 12 and only the final
    // line.
    return {
        { "version", { "--version" }, {}, 0, version, {} },
        { "help", { "--help" }, {}, 0, help, {} },
        { "short help", { "-h" }, {}, 0, help, {} },
        { "version before help", { "--help", "--version" }, {}, 0, version, {} },
        { "version before error code", { "--version", "--get-error-code" }, {}, 0, version, {} },
        { "help before error code", { "--get-error-code", "16", "-h" }, {}, 0, help, {} },
        { "error code 16", { "--get-error-code", "16" }, {}, 0, QStringLiteral("CLI: Timeout\n"), {} },
        { "error code text",
          { "--get-error-code", "abc" },
          {},
          0,
          QStringLiteral("Invalid error code\n"),
          {} },
        { "unknown error code",
          { "--get-error-code", "99" },
          {},
          0,
          QStringLiteral("Invalid error code\n"),
          {} },
        { "first error code counts",
          { "--get-error-code", "20", "--get-error-code", "16" },
          {},
          0,
          QStringLiteral("CLI: Device detection timeout\n"),
          {} },
        { "error code missing", { "-f", "x.zip", "--get-error-code" }, {}, 12, {}, {} },
        { "init stops with success", {}, { { "VQ_STUB_INIT", "1" } }, 0, {}, {} },
        { "init fails", {}, { { "VQ_STUB_INIT", "18" } }, 18, {}, {} },
        { "loop ends with 0", {}, { { "VQ_STUB_INIT", "0" }, { "VQ_STUB_EXIT", "0" } }, 0, {}, {} },
        { "loop ends with 16", {}, { { "VQ_STUB_INIT", "0" }, { "VQ_STUB_EXIT", "16" } }, 16, {}, {} },
        { "allocation fails",
          {},
          { { "VQ_STUB_INIT", "bad_alloc" } },
          17,
          {},
          QStringLiteral("std::bad_alloc") },
        { "singleton twice",
          {},
          { { "VQ_STUB_INIT", "singleton" } },
          7,
          {},
          QStringLiteral("Double instanciation of 10UsbPortMap singleton") },
        { "other exception", {}, { { "VQ_STUB_INIT", "other" } }, 7, {}, QStringLiteral("Internal error") },
        { "program refuses", { "--refuse", "--version" }, {}, 11, {}, {} },
    };
}

QString describe(const StubRun& run)
{
    // Output and error are pasted raw, since each usually ends with its own newline.
    return QStringLiteral("exit %1 (%2)\n--- out\n%3--- err\n%4")
        .arg(run.exitCode)
        .arg(run.status == QProcess::NormalExit ? "normal" : "crash")
        .arg(run.out, run.err);
}

TEST(ProgramEntryTest, EveryRoadGivesItsOutputAndExitCode)
{
    // Without the fixture, every help road would compare against an error-code list alone.
    ASSERT_FALSE(expectedHelpMessage().isEmpty());
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        const StubRun run = runStub(road.arguments, road.settings);
        // An assertion inside the loop stops the whole test at the first road that hangs or
        // crashes.
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        ASSERT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, road.exitCode);

        if (!road.singleActionOutput.isEmpty()) {
            EXPECT_EQ(run.out.toStdString(), road.singleActionOutput.toStdString());
        } else {
            QStringList expected = linesOf(run.out);
            // Only this road prints "refused" ahead of the final line; it is removed so the
            // one-line check below applies to it too.
            if (QString::fromLatin1(road.name) == QLatin1String("program refuses")) {
                ASSERT_FALSE(expected.isEmpty());
                EXPECT_EQ(expected.takeFirst(), QStringLiteral("refused"));
            }
            // Whatever remains must be exactly the final console line.
            ASSERT_EQ(expected.size(), 1);
            EXPECT_TRUE(matches(exitLinePattern(road.exitCode), expected.first()));
        }

        // Standard error is either empty or exactly one FATAL line carrying the road's text.
        if (road.fatalText.isEmpty()) {
            EXPECT_EQ(run.err.toStdString(), "");
        } else {
            const QStringList errors = linesOf(run.err);
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(matches(fatalLinePattern(road.fatalText), errors.first()));
        }
    }
}

TEST(ProgramEntryTest, DebuggerOutputShowsTheHashManagerGoingBeforeTheFinalLine)
{
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        Environment settings = road.settings;
        // The same roads run with debugger output on and the channels merged, so the hash
        // manager's destructor lines can be placed against the console output.
        settings[QStringLiteral("VQ_DEBUG_OUTPUT")] = QStringLiteral("1");
        const StubRun run = runStub(road.arguments, settings, true);
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        ASSERT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, road.exitCode);

        const QStringList output = linesOf(run.out);
        QStringList wanted = kHashManagerLines;
        // "Deleting hash manager" must come before the five destructor lines, on every road,
        // single-action ones included.
        wanted.prepend(QStringLiteral("Deleting hash manager"));
        const std::vector<int> positions = positionsInOrder(output, wanted);
        // An empty result from positionsInOrder means some line was missing or out of order.
        ASSERT_EQ(positions.size(), size_t(wanted.size()));
        if (road.singleActionOutput.isEmpty()) {
            ASSERT_FALSE(output.isEmpty());
            EXPECT_TRUE(matches(exitLinePattern(road.exitCode), output.last()));
            // The last destructor line must come before the final console line, which must itself
            // be the last line.
            EXPECT_LT(positions.back(), output.size() - 1);
        } else {
            // The text is shown before the hash manager goes.
            const int text = output.indexOf(linesOf(road.singleActionOutput).first());
            // The first line of the single-action text has to be present and must come before
            // "Deleting hash manager".
            ASSERT_GE(text, 0);
            EXPECT_LT(text, positions.front());
        }
    }
}

// A controller whose run leaves work going after its shut-down (flashes the
// exit's bound stopped waiting for): the program ends at once with the run's
// code and its final console line, without deleting the controller, whose
// deletion would wait for that work.
TEST(ProgramEntryTest, ARunLeavingWorkRunningEndsAtOnceWithItsExitLine)
{
    // Each case ends in a different way: the init returning a failure code, the init stopping with
    // success, and the event loop returning 36.
    const struct
    {
        const char* name;
        Environment settings;
        int exitCode;
    } cases[] = {
        { "a start that ends", { { "VQ_STUB_INIT", "18" } }, 18 },
        { "a start that stops with success", { { "VQ_STUB_INIT", "1" } }, 0 },
        { "the event loop's end", { { "VQ_STUB_INIT", "0" }, { "VQ_STUB_EXIT", "36" } }, 36 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment settings = c.settings;
        // VQ_STUB_REPORT makes the stub print its calls, such as the "destroyed ..." line. Its
        // absence below is what shows the controller was not deleted.
        settings[QStringLiteral("VQ_STUB_REPORT")] = QStringLiteral("1");
        settings[QStringLiteral("VQ_STUB_LEFT_RUNNING")] = QStringLiteral("1");
        const StubRun run = runStub({}, settings);
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        ASSERT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const QStringList output = linesOf(run.out);
        ASSERT_FALSE(output.isEmpty());
        EXPECT_TRUE(matches(exitLinePattern(c.exitCode), output.last()));
        // Any line containing "destroyed" would mean the controller was deleted.
        EXPECT_FALSE(run.out.contains(QStringLiteral("destroyed")));
        EXPECT_EQ(run.err.toStdString(), "");
    }
}

TEST(ProgramEntryTest, ControllerIsReleasedWhileTheApplicationExists)
{
    struct Case
    {
        const char* init;
        const char* exit;
        QStringList calls;
    };
    // When the loop ends with 16, terminate is reported twice before the deletion. In every case
    // the deletion reports application=yes.
    const std::vector<Case> cases = {
        { "0", "16", { "terminate 16", "terminate 16", "destroyed application=yes" } },
        { "18", "0", { "destroyed application=yes" } },
        { "other", "0", { "destroyed application=yes" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init);
        const StubRun run = runStub(
            {}, { { "VQ_STUB_INIT", c.init }, { "VQ_STUB_EXIT", c.exit }, { "VQ_STUB_REPORT", "1" } });
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        QStringList calls;
        // Only terminate and destroyed lines are kept, in their output order, so the expected list
        // also checks their sequence.
        for (const QString& line : linesOf(run.out)) {
            if (line.startsWith(QLatin1String("terminate "))
                || line.startsWith(QLatin1String("destroyed "))) {
                calls << line;
            }
        }
        EXPECT_EQ(calls, c.calls);
        // The stub reports its init first; gui=0 is part of what this program start passes.
        EXPECT_TRUE(linesOf(run.out).first().startsWith(QLatin1String("init gui=0 ")));
    }
}

TEST(ProgramEntryTest, ApplicationIdentityAndProperties)
{
    const StubRun run = runStub({}, { { "VQ_STUB_REPORT", "1" } });
    ASSERT_TRUE(run.finished);
    SCOPED_TRACE(describe(run).toStdString());
    // Every path property is expected to point at the stub program's own folder.
    const QString folder = QFileInfo(QStringLiteral(VQ_STARTUP_STUB_PROGRAM)).absolutePath();
    const QString buildTime = QString::fromLatin1(VorteqLib::getBuildDate());
    const QDateTime built = vqtest::buildDateTime(VorteqLib::getBuildDate());
    ASSERT_TRUE(built.isValid());

    const QStringList expected = {
        QStringLiteral("name=Corvane\u00AE Vorteq Lite"),
        QStringLiteral("version=5.3.4.1"),
        QStringLiteral("property APP_FULL_VERSION=QString:5.3.4.1"),
        QStringLiteral("property APP_BUILD_TIME=QString:") + buildTime,
        QStringLiteral("property APP_BUILD_TIMESTAMP=double:%1.0").arg(built.toSecsSinceEpoch()),
        QStringLiteral("property APP_ARCH=QString:") + expectedArchitecture(),
        QStringLiteral("property APP_LIB_PATH=QString:") + folder,
        QStringLiteral("property APP_SHARE_PATH=QString:") + folder,
        QStringLiteral("property APP_ZOP_CONFIG_INI=QString:") + folder + QStringLiteral("/config.ini"),
        QStringLiteral("property FONT_SIZE_GENERAL=int:11"),
        QStringLiteral("property FONT_SIZE_DEVICE_WIDGET=int:10"),
        QStringLiteral("property FONT_SIZE_LOG_BUTTON=int:11"),
        QStringLiteral("property FONT_SIZE_TOOL_BUTTON=int:11"),
        QStringLiteral("property FONT_SIZE_ABOUT=int:11"),
        QStringLiteral("property FONT_SIZE_AUTOUPDATE=int:11"),
        QStringLiteral("property FONT_SIZE_LOGGER=int:11"),
    };
    QStringList lines = linesOf(run.out);
    // Besides the sixteen expected lines, the output needs the leading init report and at least
    // one line after them.
    ASSERT_GE(lines.size(), expected.size() + 2);
    // Skips the init report, then requires the name, version and properties exactly and in this
    // order.
    EXPECT_EQ(lines.mid(1, expected.size()), expected);
}

TEST(ProgramEntryTest, LogLevelOptionOfTheCommandLine)
{
    struct Case
    {
        QStringList arguments;
        int level;
        bool warned;
    };
    // A value that is not a number leaves the default 3, while "2x" keeps its leading 2.
    // Out-of-range values such as 9 or an overflowing number give 5 and a warning. The last -l
    // counts, so a bare trailing -l returns to 3. --log-level is not recognised.
    const std::vector<Case> cases = {
        { { "-l", "5" }, 5, false },
        { { "-l5" }, 5, false },
        { { "-l", "x" }, 3, false },
        { { "-lx" }, 3, false },
        { { "-l" }, 3, false },
        { { "-l", "2x" }, 2, false },
        { { "-l", "9" }, 5, true },
        { { "-l99999999999999999999" }, 5, true },
        { { "-l", "2", "-l", "4" }, 4, false },
        { { "-l", "1", "-l" }, 3, false },
        { { "--log-level", "4" }, 3, false },
    };
    const QString warning = logLinePattern(
        QStringLiteral("  WARNING"), QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const StubRun run = runStub(c.arguments, { { "VQ_STUB_REPORT", "1" }, { "VQ_STUB_ECHO", "1" } });
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        const QStringList lines = linesOf(run.out);
        // The chosen level is read from the stub's report line "init gui=0 level=N".
        EXPECT_GE(indexOfMatch(lines, QStringLiteral("^init gui=0 level=%1$").arg(c.level)), 0);
        // The warning must appear exactly when the case expects it.
        EXPECT_EQ(indexOfMatch(lines, warning) >= 0, c.warned);
    }
}

TEST(ProgramEntryTest, DebugLogOptionBringsToolkitDebugTextsIntoTheMessageLog)
{
    struct Case
    {
        QStringList arguments;
        bool logged;
    };
    // Both spellings of the option work, and matching is case-sensitive, so --DEBUGLOG has no
    // effect.
    const std::vector<Case> cases = {
        { { "--debuglog", "-l", "5" }, true },
        { { "--debug-log", "-l", "5" }, true },
        { { "-l", "5" }, false },
        { { "--DEBUGLOG", "-l", "5" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // VQ_STUB_INIT of 18 ends each run at start-up, so the final line always carries code 18.
        const StubRun run = runStub(c.arguments,
                                    { { "VQ_STUB_INIT", "18" },
                                      { "VQ_STUB_ECHO", "1" },
                                      { "VQ_STUB_DEBUG_TEXT", "Stub debug text" },
                                      { "VQ_DEBUG_OUTPUT", "1" } });
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        const QStringList lines = linesOf(run.out);
        const int text = indexOfMatch(
            lines,
            logLinePattern(QStringLiteral("  TRACE  "), QStringLiteral("[Debug logs] Stub debug text")));
        const int deleting
            = indexOfMatch(lines,
                           logLinePattern(QStringLiteral("  TRACE  "),
                                          QStringLiteral("[Debug logs] Deleting hash manager")));
        EXPECT_EQ(text >= 0, c.logged);
        // The option also routes the "Deleting hash manager" text into the message log at TRACE.
        EXPECT_EQ(deleting >= 0, c.logged);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(matches(exitLinePattern(18), lines.last()));
        // The debugger output gets the text in any case.
        EXPECT_TRUE(linesOf(run.err).contains(QStringLiteral("Stub debug text")));
    }
}

TEST(ProgramEntryTest, MessageLogShowsTheRoadsOwnLines)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        Environment settings;
        QString tag;
        QString text;
    };
    const std::vector<Case> cases = {
        { "missing error code",
          { "--get-error-code" },
          {},
          QStringLiteral("  ERROR  "),
          QStringLiteral("Missing error code argument") },
        { "normal run",
          {},
          { { "VQ_STUB_INIT", "0" } },
          QStringLiteral("  INFO   "),
          QStringLiteral("Vorteq Lite initialized successfully") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment settings = c.settings;
        settings[QStringLiteral("VQ_STUB_ECHO")] = QStringLiteral("1");
        const StubRun run = runStub(c.arguments, settings);
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        EXPECT_GE(indexOfMatch(linesOf(run.out), logLinePattern(c.tag, c.text)), 0);
    }
}

TEST(ProgramEntryTest, FatalToolkitMessageAlwaysReachesStandardError)
{
    struct Case
    {
        const char* when;
        const char* text;
    };
    // A fatal message is raised before the hook, during init, and after start-up. Each case runs
    // with the debugger output off and then on.
    const std::vector<Case> cases = {
        { "early", "Stub fatal text before the hook" },
        { "init", "Stub fatal text in init" },
        { "after", "Stub fatal text after the start-up" },
    };
    for (const Case& c : cases) {
        for (const bool debugOutput : { false, true }) {
            SCOPED_TRACE(std::string(c.when) + (debugOutput ? " with debugger output" : ""));
            Environment settings = { { "VQ_STUB_FATAL", c.when } };
            if (debugOutput) {
                settings[QStringLiteral("VQ_DEBUG_OUTPUT")] = QStringLiteral("1");
            }
            const StubRun run = runStub({}, settings);
            ASSERT_TRUE(run.finished);
            SCOPED_TRACE(describe(run).toStdString());
            // The stub ends an aborting process with 134.
            EXPECT_EQ(run.exitCode, 134);
            // Exactly one copy must appear, so turning on the debugger output must not duplicate
            // the line on standard error.
            EXPECT_EQ(linesOf(run.err).count(QString::fromLatin1(c.text)), 1);
        }
    }
}

TEST(ProgramEntryTest, ExitWhileTheHashManagerWorks)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // Twenty-four files of 256 KiB each, 6 MiB in all, give the hash manager work still in
    // progress when init ends the run.
    const QByteArray block(256 * 1024, 'v');
    for (int i = 0; i < 24; ++i) {
        QFile file(files.filePath(QStringLiteral("file%1.bin").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(block), block.size());
    }
    // Eight attempts let the exit land at different points of the hashing, since its timing varies
    // from run to run.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        const StubRun run = runStub(
            { "--debuglog", "-l", "5" },
            { { "VQ_STUB_INIT", "18" }, { "VQ_STUB_HASH_DIR", files.path() }, { "VQ_DEBUG_OUTPUT", "1" } },
            true);
        ASSERT_TRUE(run.finished);
        SCOPED_TRACE(describe(run).toStdString());
        ASSERT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 18);
        const QStringList output = linesOf(run.out);
        // Only the destructor lines are required here, in order; "Deleting hash manager" is not
        // checked.
        EXPECT_EQ(positionsInOrder(output, kHashManagerLines).size(), size_t(kHashManagerLines.size()));
        ASSERT_FALSE(output.isEmpty());
        EXPECT_TRUE(matches(exitLinePattern(18), output.last()));
    }
}

TEST(ProgramEntryTest, ConsoleLineOfEachLevel)
{
    struct Case
    {
        int level;
        QString tag;
    };
    // Levels 7 and -1 have no tag, so the stamp is followed directly by the text.
    const std::vector<Case> cases = {
        { 0, QStringLiteral("  FATAL  : ") },
        { 1, QStringLiteral("  ERROR  : ") },
        { 2, QStringLiteral("  WARNING: ") },
        { 3, QStringLiteral("  INFO   : ") },
        { 4, QStringLiteral("  DEBUG  : ") },
        { 5, QStringLiteral("  TRACE  : ") },
        { 7, QString() },
        { -1, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const QDateTime before = QDateTime::currentDateTime();
        const QString line
            = QString::fromStdString(ProgramEntry::getMessage(static_cast<LOGLEVEL>(c.level), " text : x "));
        const QDateTime after = QDateTime::currentDateTime();
        // The line is the 21-character stamp, the tag, and the 10-character text " text : x ",
        // which must come back unchanged.
        ASSERT_EQ(line.size(), 21 + c.tag.size() + 10);
        EXPECT_EQ(line.mid(21), c.tag + QStringLiteral(" text : x "));
        // Two-digit years are of this century.
        const QDateTime stamp
            = QDateTime::fromString(line.left(21), QStringLiteral("MM/dd/yy hh:mm:ss.zzz")).addYears(100);
        ASSERT_TRUE(stamp.isValid()) << line.toStdString();
        // The stamp has millisecond resolution and must fall between the two clock readings taken
        // around the call.
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
    }
}

TEST(ProgramEntryTest, HelpMessageNamesTheLinuxPrograms)
{
    // The built-in help must equal the fixture once this build's date is in place.
    EXPECT_EQ(Vorteq::help_message.toStdString(), expectedHelpMessage().toStdString());
    // The help must contain no Windows program name. It must carry the adb and fastboot path
    // lines, each ending in a newline.
    EXPECT_FALSE(Vorteq::help_message.contains(QLatin1String(".exe")));
    EXPECT_TRUE(Vorteq::help_message.contains(QStringLiteral("\tSet adb file path\n")));
    EXPECT_TRUE(Vorteq::help_message.contains(QStringLiteral("\tSet fastboot file path\n")));
}

} // namespace
