// The driver-installation library's runner of udevadm: exit codes, start
// failures, the time-out and the PATH look-up.

#include "ChildRun.h"
#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

using wdi::ChildRun;

namespace {

// Writes the content to the path, then gives the owner read and write, plus execute when
// executable is true, and no access to group or others. It returns false when the open, a full
// write or the permission change fails, so a short write fails the caller's ASSERT instead of
// leaving a truncated script.
bool writeScript(const QString& path, const QByteArray& content, bool executable = true)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    // The file is closed before its mode changes, so the script is complete on disk when the
    // permissions are set.
    file.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable) {
        permissions |= QFileDevice::ExeOwner;
    }
    return file.setPermissions(permissions);
}

} // namespace

// Each row runs a program through ChildRun::run and checks the succeeded flag and the reason text.
// A zero exit gives success with an empty reason; an exit code, a signal and a failure to start
// each give their own reason.
TEST(ChildRun, ReportsHowTheProgramEnded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.path() + QStringLiteral("/script");
    // The script exits with its first argument, so one file serves both exit-code rows.
    ASSERT_TRUE(writeScript(script, "#!/bin/sh\nexit \"$1\"\n"));
    // "plain" lacks execute permission. "badshebang" names an interpreter that does not exist, so
    // starting it fails with "No such file or directory" even though the script itself exists.
    ASSERT_TRUE(writeScript(dir.path() + QStringLiteral("/plain"), "#!/bin/sh\nexit 0\n", false));
    ASSERT_TRUE(writeScript(dir.path() + QStringLiteral("/badshebang"), "#!/no/such/shell\n"));

    struct EndCase
    {
        const char* what;
        QString program;
        std::vector<std::string> arguments;
        bool succeeded;
        std::string reason;
    };
    // In the signal row, "kill -TERM $$" makes the shell signal itself. Its end is therefore
    // reported as signal 15, not as an exit code.
    const std::vector<EndCase> cases = {
        { "exit code 0", script, { "0" }, true, "" },
        { "exit code 3", script, { "3" }, false, "exit code 3" },
        { "killed by a signal",
          QStringLiteral("/bin/sh"),
          { "-c", "kill -TERM $$" },
          false,
          "killed by signal 15" },
        { "not executable",
          dir.path() + QStringLiteral("/plain"),
          {},
          false,
          "cannot start: Permission denied" },
        { "missing",
          dir.path() + QStringLiteral("/missing"),
          {},
          false,
          "cannot start: No such file or directory" },
        { "missing interpreter",
          dir.path() + QStringLiteral("/badshebang"),
          {},
          false,
          "cannot start: No such file or directory" },
    };
    for (const EndCase& row : cases) {
        SCOPED_TRACE(row.what);
        // A time-out of 10000 ms leaves room for every row to end on its own, so no row is
        // expected to reach it.
        const ChildRun::Result result = ChildRun::run(row.program.toStdString(), row.arguments, 10000);
        EXPECT_EQ(result.succeeded, row.succeeded);
        EXPECT_EQ(result.reason, row.reason);
    }
}

// Arguments holding a space, a command substitution, a semicolon and an empty string must each
// reach the program as one unchanged argument. The script writes every argument in brackets on its
// own line, into the file named by OUT.
TEST(ChildRun, PassesTheArgumentsAsTheyStandWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.path() + QStringLiteral("/out");
    const QString script = dir.path() + QStringLiteral("/script");
    ASSERT_TRUE(
        writeScript(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$OUT\"\n"));
    // The test relies on the child inheriting OUT from this process's environment. It is unset
    // right after the run so that later tests do not see it.
    ASSERT_EQ(setenv("OUT", QFile::encodeName(out).constData(), 1), 0);
    const ChildRun::Result result
        = ChildRun::run(script.toStdString(), { "a b", "$(touch x)", "c;d", "" }, 10000);
    unsetenv("OUT");
    EXPECT_TRUE(result.succeeded) << result.reason;
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The last line "[]" shows that the empty argument was passed, not dropped.
    EXPECT_EQ(file.readAll().toStdString(), "[a b]\n[$(touch x)]\n[c;d]\n[]\n");
    // x would appear in the working folder if a shell had evaluated "$(touch x)".
    EXPECT_FALSE(QFile::exists(QStringLiteral("x")));
}

// The script waits on a 300-second background sleep, and the time-out is 300 ms. run must give up,
// report the time-out and return within the hang guard. The sleeper must die along with the
// script.
TEST(ChildRun, KillsTheProgramAndWhatItStartedAtTheTimeOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.path() + QStringLiteral("/sleeper");
    const QString script = dir.path() + QStringLiteral("/script");
    // The script starts a sleeper of its own, which outlasts the hang
    // guard, and waits for it.
    ASSERT_TRUE(writeScript(script, "#!/bin/sh\nsleep 300 &\necho $! > \"$1\"\nwait\n"));
    const auto start = std::chrono::steady_clock::now();
    const ChildRun::Result result = ChildRun::run(script.toStdString(), { pidFile.toStdString() }, 300);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.reason, "timed out after 300 ms");
    EXPECT_LT(elapsed, std::chrono::milliseconds(vqtest::kHangGuardMs));

    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The script stored the sleeper's pid from $!, and trimmed drops the newline that echo adds.
    const pid_t sleeper = file.readAll().trimmed().toInt();
    ASSERT_GT(sleeper, 0);
    // The sleeper was killed with its parent; it is gone once init collects it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vqtest::kHangGuardMs);
    // kill with signal 0 only tests whether the pid exists. A killed process still exists as a
    // zombie until it is reaped, so the loop also stops once its stat line shows state Z.
    while (::kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        QFile status(QStringLiteral("/proc/%1/stat").arg(sleeper));
        // In /proc/<pid>/stat the state letter follows the parenthesis that closes the command
        // name, so ") Z " marks a zombie.
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ")) {
            break;
        }
        QThread::msleep(5);
    }
    QFile status(QStringLiteral("/proc/%1/stat").arg(sleeper));
    // A pid that no longer exists fails the open and counts as dead. A stat line that still opens
    // counts as alive unless it shows a zombie.
    const bool alive = status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
    EXPECT_FALSE(alive);
}

// Checks which file findOnPath picks for "tool" under several PATH values. Files without execute
// permission and directories are passed over, and so are empty and relative entries.
TEST(ChildRun, FindsOnlyExecutableFilesInAbsolutePathFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("plain")));
    // folder/tool is a directory with the searched name, so a search that took any match by name
    // would stop there.
    ASSERT_TRUE(root.mkpath(QStringLiteral("folder/tool")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("good")));
    ASSERT_TRUE(writeScript(dir.path() + QStringLiteral("/plain/tool"), "#!/bin/sh\n", false));
    ASSERT_TRUE(writeScript(dir.path() + QStringLiteral("/good/tool"), "#!/bin/sh\n"));
    // An executable "tool" sits in the temporary folder, which becomes the working folder.
    // "::.:good" would find it, or good/tool, if empty or relative entries were searched.
    ASSERT_TRUE(writeScript(dir.path() + QStringLiteral("/tool"), "#!/bin/sh\n"));

    // PATH and the working folder are saved here and restored after the rows, so later tests keep
    // their original values.
    const QByteArray oldPath = qgetenv("PATH");
    const QString oldDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    struct PathCase
    {
        const char* what;
        QString path;
        QString found;
    };
    const std::vector<PathCase> cases = {
        { "first executable file wins",
          dir.path() + QStringLiteral("/plain:") + dir.path() + QStringLiteral("/folder:") + dir.path()
              + QStringLiteral("/good"),
          dir.path() + QStringLiteral("/good/tool") },
        { "empty and relative entries are passed over", QStringLiteral("::.:good"), QString() },
        { "nothing found", dir.path() + QStringLiteral("/plain"), QString() },
    };
    for (const PathCase& row : cases) {
        SCOPED_TRACE(row.what);
        qputenv("PATH", QFile::encodeName(row.path));
        // An expected empty string means nothing was found.
        EXPECT_EQ(ChildRun::findOnPath("tool"), row.found.toStdString());
    }
    QDir::setCurrent(oldDir);
    qputenv("PATH", oldPath);
}
