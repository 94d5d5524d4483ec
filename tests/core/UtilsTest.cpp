/*
 * Exercises the general helpers in Utils with table-driven googletest cases. These cover running
 * external programs through executeCmd, splitting command lines, naming the OS, private temporary
 * copies of files, MD5 and SHA-1 digests, the console password prompt, ${key} substitution,
 * version checks, ISO date parsing, the string scrambler, time differences and host addresses.
 * Small helpers in the anonymous namespace locate fixture programs, rebuild the quoted command
 * text that executeCmd logs, and read and write whole files. Tests that change process-wide state
 * restore it so later tests see the original setup; that state includes environment variables, the
 * standard descriptors, the file size limit and the SIGXFSZ handler.
 */
#include "Utils.h"

#include "MessageLogRecorder.h"
#include "TestUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <ToolProcess.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString execFixture(const char* name)
{
    // Full path of a fixture program under core/exec.
    return vqtest::fixture(QStringLiteral("core/exec/") + QLatin1String(name));
}

// The command text executeCmd shows in its messages.
QString commandText(const QString& program, const QStringList& arguments)
{
    // Wraps the program and each argument in double quotes, separated by single spaces. With no
    // arguments this gives "prog" "", and with the arguments a b and c it gives "prog" "a b" "c".
    return QLatin1Char('"') + program + QStringLiteral("\" \"") + arguments.join(QStringLiteral("\" \""))
        + QLatin1Char('"');
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Succeeds only when the file opens and every byte is written; a short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty array, the same result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// ---------------------------------------------------------------- executeCmd

struct LogLine
{
    LOGLEVEL level;
    QString text;
};

// One row of the executeCmd table: the program and arguments, the two log switches, then the
// expected return value, ok flag, output and exact log lines.
struct ExecuteCase
{
    const char* name;
    QString program;
    QStringList arguments;
    bool logActivity;
    bool logFailures;
    int expectedResult;
    bool expectedOk;
    // When true, output must come back as a null string; when false, it is compared with
    // expectedOutput.
    bool outputNull;
    QString expectedOutput;
    std::vector<LogLine> expectedLines; // in this order, and nothing else
};

TEST(UtilsExecuteCmdTest, ResultsOutputAndMessages)
{
    // A path that cannot exist, so the process never starts.
    const QString missing = QStringLiteral("/nonexistent/vq-no-such-program");
    const QString abc = execFixture("print-abc-exit-3");
    const QString silent = execFixture("silent-success");
    const QString nul = execFixture("print-with-nul");
    const QString killed = execFixture("killed-by-signal");
    const QString both = execFixture("stderr-and-stdout");
    const QStringList twoArgs { QStringLiteral("a b"), QStringLiteral("c") };

    // The two missing-program rows show the switches at work. With failures logged and activity
    // off, only the start-timeout warning appears; with activity on and failures off, only the
    // Executing line does. A nonzero exit still returns the code and output but clears ok. A
    // program killed by a signal gives -1, null output and one trace line.
    const std::vector<ExecuteCase> cases = {
        { "missing program, failures logged",
          missing,
          {},
          false,
          true,
          -1,
          false,
          true,
          QString(),
          { { LOG_WARNING,
              QStringLiteral("Process TIMEOUT wait for started to execute ") + commandText(missing, {}) } } },
        { "missing program, failures not logged",
          missing,
          {},
          true,
          false,
          -1,
          false,
          true,
          QString(),
          { { LOG_INFO, QStringLiteral("Executing ") + commandText(missing, {}) } } },
        { "exit 3 with output",
          abc,
          {},
          true,
          true,
          3,
          false,
          false,
          QStringLiteral("abc"),
          { { LOG_INFO, QStringLiteral("Executing ") + commandText(abc, {}) },
            { LOG_TRACE, commandText(abc, {}) + QStringLiteral(" return:\nabc") } } },
        { "exit 3 without activity log", abc, {}, false, true, 3, false, false, QStringLiteral("abc"), {} },
        { "silent success",
          silent,
          twoArgs,
          true,
          true,
          0,
          true,
          false,
          QString(),
          { { LOG_INFO, QStringLiteral("Executing \"") + silent + QStringLiteral("\" \"a b\" \"c\"") },
            { LOG_INFO, commandText(silent, twoArgs) + QStringLiteral(" OK") } } },
        { "output cut at NUL", nul, {}, false, true, 0, true, false, QStringLiteral("before"), {} },
        { "standard error merged", both, {}, false, true, 0, true, false, QStringLiteral("out\nerr\n"), {} },
        { "killed by a signal",
          killed,
          {},
          false,
          true,
          -1,
          false,
          true,
          QString(),
          { { LOG_TRACE, QStringLiteral("Process exited abnormally ") + commandText(killed, {}) } } },
    };

    for (const ExecuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLogRecorder log;
        // ok starts true and output starts as "stale", so each case proves that executeCmd
        // overwrote both, including setting output to null on failure.
        bool ok = true;
        QString output = QStringLiteral("stale");
        // The 10000 ms timeout is far above any fixture's run time. The nullptr leaves executeCmd
        // to use a process of its own.
        const int result = Utils::executeCmd(c.program, c.arguments, 10000, c.logActivity, &ok, output,
                                             nullptr, c.logFailures);
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(ok, c.expectedOk);
        EXPECT_EQ(output.isNull(), c.outputNull);
        if (!c.outputNull) {
            EXPECT_EQ(output, c.expectedOutput);
        }
        // ASSERT ends the test if the count differs, so the indexed comparisons below never read
        // past the recorded lines.
        ASSERT_EQ(log.lines().size(), c.expectedLines.size()) << log.dump().toStdString();
        for (size_t i = 0; i < c.expectedLines.size(); ++i) {
            EXPECT_EQ(log.lines()[i].first, c.expectedLines[i].level);
            EXPECT_EQ(log.lines()[i].second, c.expectedLines[i].text);
        }
    }
}

TEST(UtilsExecuteCmdTest, OkPointerMayBeNull)
{
    QString output;
    // A null ok pointer is accepted; the exit code and output still come back.
    EXPECT_EQ(Utils::executeCmd(execFixture("print-abc-exit-3"), {}, 10000, false, nullptr, output), 3);
    EXPECT_EQ(output, QStringLiteral("abc"));
}

TEST(UtilsExecuteCmdTest, TimeOutKillsItsOwnProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The fixture program writes its pid to this file, which lets the test check afterwards that
    // the process no longer exists.
    qputenv("EXEC_PID_FILE", QFile::encodeName(pidFile));
    const QString program = execFixture("sleep-long");

    MessageLogRecorder log;
    bool ok = true;
    QString output;
    QElapsedTimer timer;
    timer.start();
    // A 1000 ms timeout against a long-sleeping program. The call must wait about that long, with
    // 900 ms allowing for timer slack, then return -1 with null output and trace the timeout.
    const int result = Utils::executeCmd(program, {}, 1000, false, &ok, output, nullptr, true);
    const qint64 elapsed = timer.elapsed();
    qunsetenv("EXEC_PID_FILE");

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(output.isNull());
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 30000);
    EXPECT_EQ(
        log.count(LOG_TRACE,
                  QStringLiteral("Process TIMEOUT (1000ms) wait to execute ") + commandText(program, {})),
        1)
        << log.dump().toStdString();

    // The program is gone: it was killed and reaped before the call returned.
    const pid_t pid = pid_t(readFile(pidFile).trimmed().toLongLong());
    ASSERT_GT(pid, 0);
    // kill with signal 0 sends nothing and fails once the pid no longer names a live process.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(UtilsExecuteCmdTest, TimeOutLeavesCallersProcessRunning)
{
    ToolProcess process;
    bool ok = true;
    QString output;
    // With a process supplied by the caller, a timeout still returns -1 and clears ok, but leaves
    // that process running.
    const int result
        = Utils::executeCmd(execFixture("sleep-long"), {}, 500, false, &ok, output, &process, true);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(process.state(), QProcess::Running);

    // Ending it is the caller's task.
    process.kill();
    // kHangGuardMs bounds the wait, so a process that survives the kill cannot hang the suite.
    EXPECT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
}

TEST(UtilsExecuteCmdTest, CallersProcessIsNotClosedAfterSuccess)
{
    ToolProcess process;
    QString output;
    // After a normal finish, the caller's process keeps its exit code and stays open.
    EXPECT_EQ(Utils::executeCmd(execFixture("print-abc-exit-3"), {}, 10000, false, nullptr, output, &process),
              3);
    EXPECT_EQ(output, QStringLiteral("abc"));
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_TRUE(process.isOpen());
}

// ------------------------------------------------------------ splitArguments

TEST(UtilsSplitArgumentsTest, Table)
{
    struct Case
    {
        QString commandLine;
        QStringList expected;
    };
    // Rows trace the quoting rules. Quoted parts join adjacent text, so a"b c"d gives ab cd and
    // 'it''s' gives its. An empty quoted pair yields no argument. Inside quotes, a backslash
    // escapes only the matching quote character; any other backslash is kept.
    const std::vector<Case> cases = {
        { QStringLiteral("one  two"), { QStringLiteral("one"), QStringLiteral("two") } },
        { QStringLiteral("\"one two\" three"), { QStringLiteral("one two"), QStringLiteral("three") } },
        { QStringLiteral("a\"b c\"d"), { QStringLiteral("ab cd") } },
        { QStringLiteral("\"\""), {} },
        { QStringLiteral("x \"\" y"), { QStringLiteral("x"), QStringLiteral("y") } },
        { QStringLiteral("''"), {} },
        { QStringLiteral("'say \"hi\"' end"), { QStringLiteral("say \"hi\""), QStringLiteral("end") } },
        { QStringLiteral("\"it's\""), { QStringLiteral("it's") } },
        { QStringLiteral("\"a\\\"b\""), { QStringLiteral("a\"b") } },
        { QStringLiteral("'a\\'b'"), { QStringLiteral("a'b") } },
        { QStringLiteral("'a\\\"b'"), { QStringLiteral("a\\\"b") } },
        { QStringLiteral("\"a\\nb\""), { QStringLiteral("a\\nb") } },
        { QStringLiteral("C:\\dir\\file"), { QStringLiteral("C:\\dir\\file") } },
        { QStringLiteral("a\\\"b"), { QStringLiteral("a\\b") } },
        { QStringLiteral("\"never closed here"), { QStringLiteral("never closed here") } },
        { QStringLiteral("end\""), { QStringLiteral("end") } },
        { QStringLiteral("'it''s'"), { QStringLiteral("its") } },
        { QStringLiteral(" \t lead\ttab\nline  "),
          { QStringLiteral("lead"), QStringLiteral("tab"), QStringLiteral("line") } },
        { QString(), {} },
        { QStringLiteral("   "), {} },
        { QStringLiteral("-o \"out dir/x\" --flag=\"a b\""),
          { QStringLiteral("-o"), QStringLiteral("out dir/x"), QStringLiteral("--flag=a b") } },
    };
    // More rules from the rows. Outside quotes, a backslash is kept and a following double quote
    // still opens a quoted part, so a\"b gives a\b. An unclosed quote runs to the end of the line.
    // Tabs and newlines separate arguments like spaces, and null or blank input gives no
    // arguments.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.toStdString());
        EXPECT_EQ(Utils::splitArguments(c.commandLine), c.expected);
    }
}

// ------------------------------------------------------------------ getOsName

TEST(UtilsOsNameTest, PrettyNameAndArchitecture)
{
    const QString name = Utils::getOsName();
    // The expected suffix follows from the CPU architecture: x86_64 and arm64 both map to (x64),
    // i386 to (x86), and anything else to (unknown).
    QString suffix = QStringLiteral(" (unknown)");
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64") || cpu == QLatin1String("arm64")) {
        suffix = QStringLiteral(" (x64)");
    } else if (cpu == QLatin1String("i386")) {
        suffix = QStringLiteral(" (x86)");
    }
    EXPECT_TRUE(name.endsWith(suffix)) << name.toStdString();
    if (QFile::exists(QStringLiteral("/etc/os-release"))) {
        // The toolkit reads the same PRETTY_NAME on its own.
        EXPECT_EQ(name, QSysInfo::prettyProductName() + suffix);
    }
    // A second call must give the same text.
    EXPECT_EQ(Utils::getOsName(), name);
}

// ----------------------------------------------------- copyFileToTempFolder

// The short copies land under the system's temporary folder; the suite gives
// the process a temporary folder of its own so that it can look at and
// tamper with the copy folder without touching anyone else's.
class UtilsCopyToTempTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite: saves TMPDIR, then points it at a fresh temporary folder that
    // lives until TearDownTestSuite.
    static void SetUpTestSuite()
    {
        s_oldTmpDir = qgetenv("TMPDIR");
        s_tmp = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_tmp->isValid());
        qputenv("TMPDIR", QFile::encodeName(s_tmp->path()));
    }
    static void TearDownTestSuite()
    {
        // A null saved value means TMPDIR was unset before, so it is removed rather than set to an
        // empty value.
        if (s_oldTmpDir.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", s_oldTmpDir);
        }
        s_tmp.reset();
    }

    // The copy folder's name carries the effective user id, so each user gets a separate folder
    // under the temporary root.
    static QString copyFolder() { return s_tmp->filePath(QStringLiteral("lfm-short-%1").arg(geteuid())); }

    void SetUp() override
    {
        ASSERT_TRUE(m_source.isValid());
        // Each case starts without the copy folder.
        QFile::remove(copyFolder());
        // Both calls are needed: QFile::remove deletes a file or link at that path, while
        // removeRecursively deletes a real folder left by an earlier case.
        QDir(copyFolder()).removeRecursively();
    }

    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = m_source.filePath(name);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(writeFile(path, content));
        return path;
    }

    // Static, so the redirected TMPDIR stays the same for every case in the suite.
    static std::unique_ptr<QTemporaryDir> s_tmp;
    static QByteArray s_oldTmpDir;
    QTemporaryDir m_source;
};

std::unique_ptr<QTemporaryDir> UtilsCopyToTempTest::s_tmp;
QByteArray UtilsCopyToTempTest::s_oldTmpDir;

TEST_F(UtilsCopyToTempTest, MissingFileKeepsItsPath)
{
    const QString path = m_source.filePath(QStringLiteral("absent.bin"));
    // A file that does not exist is not copied, and its own path is returned unchanged.
    EXPECT_EQ(Utils::copyFileToTempFolder(path), path);
}

TEST_F(UtilsCopyToTempTest, CopyIsCompleteAndPrivate)
{
    QByteArray content;
    // 3000 bytes cycling through 0 to 250 include zero bytes, so the byte-for-byte comparison
    // catches any truncation or text handling.
    for (int i = 0; i < 3000; ++i) {
        content.append(char(i % 251));
    }
    const QString path = source(QStringLiteral("image.bin"), content);
    const QString copy = Utils::copyFileToTempFolder(path);
    ASSERT_NE(copy, path);
    EXPECT_EQ(QFileInfo(copy).absolutePath(), copyFolder());
    // The copy is a hidden file whose name, including the dot, is seven characters long.
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QLatin1Char('.')));
    EXPECT_EQ(QFileInfo(copy).fileName().size(), 7);
    EXPECT_EQ(readFile(copy), content);

    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(copyFolder()).constData(), &st), 0);
    // Only the owner may read, write or enter the copy folder. lstat checks the folder entry
    // itself, not the target of a link.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second copy of the same file is a new file.
    const QString second = Utils::copyFileToTempFolder(path);
    EXPECT_NE(second, copy);
    EXPECT_EQ(readFile(second), content);
}

TEST_F(UtilsCopyToTempTest, EmptyFileIsCopied)
{
    const QString path = source(QStringLiteral("empty.bin"), QByteArray());
    const QString copy = Utils::copyFileToTempFolder(path);
    ASSERT_NE(copy, path);
    EXPECT_TRUE(QFileInfo(copy).isFile());
    EXPECT_EQ(QFileInfo(copy).size(), 0);
}

TEST_F(UtilsCopyToTempTest, OpenFolderIsMadePrivate)
{
    ASSERT_TRUE(QDir().mkpath(copyFolder()));
    // The folder is first made open to everyone; copying must tighten it back to owner-only.
    ASSERT_EQ(::chmod(QFile::encodeName(copyFolder()).constData(), 0777), 0);
    const QString path = source(QStringLiteral("a.bin"), "data");
    EXPECT_NE(Utils::copyFileToTempFolder(path), path);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(copyFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UtilsCopyToTempTest, PlantedLinkIsNotFollowed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A symbolic link is planted where the copy folder should be. The copy must be refused, the
    // original path returned, and nothing written into the link's target.
    ASSERT_TRUE(QFile::link(elsewhere.path(), copyFolder()));
    const QString path = source(QStringLiteral("a.bin"), "data");
    EXPECT_EQ(Utils::copyFileToTempFolder(path), path);
    EXPECT_TRUE(
        QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QFile::remove(copyFolder());
}

TEST_F(UtilsCopyToTempTest, ReadErrorKeepsThePath)
{
    // Reading the process's own memory file from offset 0 fails with an I/O error.
    const QString path = QStringLiteral("/proc/self/mem");
    EXPECT_EQ(Utils::copyFileToTempFolder(path), path);
    // The failed read leaves no file behind in the copy folder.
    EXPECT_TRUE(QDir(copyFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(UtilsCopyToTempTest, WriteErrorKeepsThePathAndLeavesNoCopy)
{
    const QString path = source(QStringLiteral("big.bin"), QByteArray(64 * 1024, 'x'));
    // Make the folder first, then let no file of this process grow past 4 KiB.
    const QString small = source(QStringLiteral("small.bin"), "s");
    // One successful copy creates the folder and gives a baseline listing, so the later check
    // shows that the failed copy leaves no partial file.
    ASSERT_NE(Utils::copyFileToTempFolder(small), small);
    const QStringList before = QDir(copyFolder()).entryList(QDir::Files | QDir::Hidden);

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would end the process once the 4 KiB limit is passed; ignoring it makes the write
    // fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The 64 KiB source cannot be written under the limit. The limit and the handler are restored
    // right after the call, so later tests are unaffected.
    const QString result = Utils::copyFileToTempFolder(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, path);
    EXPECT_EQ(QDir(copyFolder()).entryList(QDir::Files | QDir::Hidden), before);
}

// ------------------------------------------------------------------- digests

TEST(UtilsDigestTest, Table)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray large;
    for (int i = 0; i < 5000; ++i) {
        // The letters a to z repeated give 5000 bytes of known content.
        large.append(char('a' + i % 26));
    }
    struct Case
    {
        const char* name;
        QByteArray content;
        QString md5;
        QString sha1;
    };
    // The empty and abc rows have fixed expected hex digests; the large row is checked against
    // QCryptographicHash over the same bytes.
    const std::vector<Case> cases = {
        { "empty", QByteArray(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"),
          QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709") },
        { "abc", QByteArray("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"),
          QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d") },
        // Several blocks: the digest covers the whole file.
        { "large", large,
          QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Md5).toHex()),
          QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha1).toHex()) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(writeFile(path, c.content));
        // Digests come back as lowercase hex text, matching the expected strings.
        EXPECT_EQ(Utils::getFileMD5(path), c.md5);
        EXPECT_EQ(Utils::getFileSHA1(path), c.sha1);
    }
}

TEST(UtilsDigestTest, UnreadableFilesGiveNullText)
{
    // A missing file and a file whose read fails both give a null string, not an empty one.
    const QStringList paths { QStringLiteral("/nonexistent/vq-file"), QStringLiteral("/proc/self/mem") };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(Utils::getFileMD5(path).isNull());
        EXPECT_TRUE(Utils::getFileSHA1(path).isNull());
    }
}

// ---------------------------------------------------------- password prompt

TEST(UtilsPasswordTest, ReadsOneLineFromStandardInput)
{
    int input[2];
    int output[2];
    // Two pipes replace the console: the test writes the typed input into one and reads the
    // printed prompt back from the other.
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    const QByteArray typed = QByteArray("s3cr\xc3\xa9t\nnext line\n");
    // Closing the write end after the text means the reader sees end of input instead of blocking.
    ASSERT_EQ(::write(input[1], typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    ::close(input[1]);

    // stdout is flushed before and after the swap, so buffered text reaches the right descriptor.
    std::fflush(stdout);
    const int savedIn = ::dup(STDIN_FILENO);
    // The original descriptors are duplicated so dup2 can put them back afterwards.
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    const QString password = Utils::getPasswordFromConsole();
    std::fflush(stdout);
    ::dup2(savedIn, STDIN_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedIn);
    ::close(savedOut);
    ::close(output[1]);

    // The line is decoded as UTF-8, and its newline is dropped.
    EXPECT_EQ(password, QString::fromUtf8("s3cr\xc3\xa9t"));
    char shown[64] = {};
    const ssize_t n = ::read(output[0], shown, sizeof(shown) - 1);
    // The prompt and a newline are printed, but the typed text is not echoed.
    EXPECT_EQ(QByteArray(shown, int(n > 0 ? n : 0)), QByteArray("Password: \n"));
    // Nothing after the line was consumed.
    char rest[32] = {};
    const ssize_t left = ::read(input[0], rest, sizeof(rest) - 1);
    EXPECT_EQ(QByteArray(rest, int(left > 0 ? left : 0)), QByteArray("next line\n"));
    ::close(input[0]);
    ::close(output[0]);
}

// ---------------------------------------------------------------- magic keys

TEST(UtilsMagicKeysTest, CollectsNamesWithCommas)
{
    std::set<QString> keys { QStringLiteral("kept") };
    // Only ${...} with a nonempty name counts: ${} is skipped, while $notakey and {x} lack the
    // form. The repeated ${a} adds nothing because keys is a set. Names may contain commas, and
    // entries already in the set stay.
    Utils::getMagicKeys(QStringLiteral("${a} and ${b,c} then ${a} ${} $notakey {x}"), keys);
    EXPECT_EQ(keys,
              (std::set<QString> { QStringLiteral("kept"), QStringLiteral("a"), QStringLiteral("b,c") }));
}

TEST(UtilsMagicKeysTest, ReplaceTable)
{
    struct Case
    {
        QString text;
        std::map<QString, QString> values;
        bool removeUnknown;
        QString expected;
    };
    // Unknown keys stay as written unless removeUnknown is set. A name with a comma is looked up
    // whole, so ${b,c} does not match b.
    const std::vector<Case> cases = {
        { QStringLiteral("x${a}y${a}"),
          { { QStringLiteral("a"), QStringLiteral("1") } },
          false,
          QStringLiteral("x1y1") },
        { QStringLiteral("${a}${missing}!"),
          { { QStringLiteral("a"), QStringLiteral("1") } },
          false,
          QStringLiteral("1${missing}!") },
        { QStringLiteral("${a}${missing}!"),
          { { QStringLiteral("a"), QStringLiteral("1") } },
          true,
          QStringLiteral("1!") },
        { QStringLiteral("${b,c}"),
          { { QStringLiteral("b"), QStringLiteral("B") } },
          false,
          QStringLiteral("${b,c}") },
        { QStringLiteral("${b,c}"),
          { { QStringLiteral("b,c"), QStringLiteral("V") } },
          false,
          QStringLiteral("V") },
        // Inserted values are not substituted again.
        { QStringLiteral("${a}"),
          { { QStringLiteral("a"), QStringLiteral("${b}") }, { QStringLiteral("b"), QStringLiteral("x") } },
          true,
          QStringLiteral("${b}") },
        { QStringLiteral("no keys"), {}, true, QStringLiteral("no keys") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Utils::replaceMagicKeys(c.text, c.values, c.removeUnknown), c.expected);
    }
}

// ---------------------------------------------------------- toolkit version

TEST(UtilsVersionTest, VersionTextTable)
{
    struct Case
    {
        const char* version;
        int major, minor, patch;
        bool expected;
    };
    // A version text passes when it has three numeric parts and is at least the given
    // major.minor.patch. Texts with two parts or non-numeric parts fail, as 4.7 and 4.7.x show.
    const std::vector<Case> cases = {
        { "4.8.6", 4, 7, 0, true },  { "5.0.0", 4, 7, 0, true },  { "4.7.0", 4, 7, 0, true },
        { "4.6.9", 4, 7, 0, false }, { "4.7", 4, 7, 0, false },   { "4.7.x", 4, 7, 0, false },
        { "3.9.9", 4, 7, 0, false }, { "4.7.1", 4, 7, 2, false }, { "5.15.8", 5, 15, 8, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(Utils::checkVersionText(QLatin1String(c.version), c.major, c.minor, c.patch), c.expected);
    }
    // The runtime check compares against the running toolkit: 5.15.0 is expected to be met, and
    // 99.0.0 is not.
    EXPECT_TRUE(Utils::checkQtRuntimeVersion(5, 15, 0));
    EXPECT_FALSE(Utils::checkQtRuntimeVersion(99, 0, 0));
}

// ------------------------------------------------------------------ ISO dates

TEST(UtilsIsoDateTest, Table)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // The +02:00 and -03:00 forms name the same instant as the Z form and give the same seconds. A
    // fraction of a second is dropped. Unparsable, empty or out-of-range texts give -1.
    const std::vector<Case> cases = {
        { "1970-01-01T00:00:00Z", 0 },
        { "2015-10-15T13:47:49Z", 1444916869 },
        { "2015-10-15T15:47:49+02:00", 1444916869 },
        { "2015-10-15T10:47:49-03:00", 1444916869 },
        { "2015-10-15T13:47:49.750Z", 1444916869 },
        { "not a date", -1 },
        { "", -1 },
        { "2015-13-45T99:00:00Z", -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utils::getUTCTimeFromISODate(QLatin1String(c.text)), c.expected);
    }
}

// ------------------------------------------------------------------ scrambler

TEST(UtilsScramblerTest, RoundTripsAndHidesText)
{
    // The empty text checks that nothing in gives nothing out; the long text makes the key repeat.
    const QStringList texts {
        QString(), QStringLiteral("secret"),
        QStringLiteral("a text longer than the twenty-five letters of the key, so the key repeats")
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QByteArray hex = Utils::encryptString(text);
        // Each local 8-bit byte becomes two lowercase hex digits. The result must differ from the
        // plain hex of the text, so the text really is scrambled.
        EXPECT_EQ(hex.size(), text.toLocal8Bit().size() * 2);
        EXPECT_EQ(hex, hex.toLower());
        if (!text.isEmpty()) {
            EXPECT_NE(hex, text.toLocal8Bit().toHex());
        }
        EXPECT_EQ(Utils::decryptString(hex), text);
    }
}

TEST(UtilsScramblerTest, DecryptStopsAtZeroByte)
{
    const QString withZero = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    // Decoding stops at the first zero byte, so the text after it is lost.
    EXPECT_EQ(Utils::decryptString(Utils::encryptString(withZero)), QStringLiteral("ab"));
}

// ------------------------------------------------------------------- diffMSec

TEST(UtilsDiffMSecTest, Table)
{
    // The base sits half a second before midnight, two days before the end of a leap day. The 1500
    // ms case therefore crosses midnight, and adding two days crosses the leap day.
    const QDateTime base(QDate(2020, 2, 28), QTime(23, 59, 59, 500), Qt::UTC);
    struct Case
    {
        const char* name;
        QDateTime from;
        QDateTime to;
        qint64 expected;
    };
    // An earlier target gives a negative value, and the same instant under a different UTC offset
    // gives zero.
    const std::vector<Case> cases = {
        { "same", base, base, 0 },
        { "later", base, base.addMSecs(1500), 1500 },
        { "earlier", base.addMSecs(1500), base, -1500 },
        { "across a leap day", base, base.addDays(2), 2 * 24 * 3600 * 1000LL },
        { "other zone, same instant", base, base.toOffsetFromUtc(3600), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utils::diffMSec(c.from, c.to), c.expected);
    }
}

// ------------------------------------------------------------ host addresses

TEST(UtilsHostAddressTest, ListsTheHostsAddresses)
{
    const QList<QHostAddress> addresses = Utils::getHostAdresses();
    const QStringList texts = Utils::getHostAdressesStringList();
    // The string list must match the address list one to one, in order, as each address's
    // toString.
    ASSERT_EQ(texts.size(), addresses.size());
    for (int i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(texts.at(i), addresses.at(i).toString());
    }
    // Every address that getLocalHostAdress returns must start with "10." and appear in the full
    // list.
    for (const QString& local : Utils::getLocalHostAdress()) {
        EXPECT_TRUE(local.startsWith(QLatin1String("10."))) << local.toStdString();
        EXPECT_TRUE(texts.contains(local));
    }
}

TEST(UtilsHostAddressTest, LooksUpLocalhost)
{
    // localhost must resolve to at least one address, and every address it gives must be a
    // loopback address.
    const QList<QHostAddress> addresses = Utils::getHostByName(QStringLiteral("localhost"));
    ASSERT_FALSE(addresses.isEmpty());
    for (const QHostAddress& address : addresses) {
        EXPECT_TRUE(address.isLoopback()) << address.toString().toStdString();
    }
}
