// When build dates are stamped: a build without changes does no work, and a
// library whose code changed is relinked with a new date, the others keep
// theirs. Shown on a small project built with the project's own helpers, and
// on the project's own build, which must have nothing left to do.

#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct Finished
{
    int code = -1;
    QString output;
};

// Runs a program to its end within the hang guard of a build.
Finished run(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.start(program, arguments);
    Finished result;
    const int guardMs = 10 * 60000;
    if (!process.waitForStarted(vqtest::kHangGuardMs) || !process.waitForFinished(guardMs)) {
        process.kill();
        process.waitForFinished(vqtest::kHangGuardMs);
        result.output = QString::fromLocal8Bit(process.readAll());
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return result;
}

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to)) {
        return false;
    }
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name)) {
            return false;
        }
    }
    return true;
}

bool append(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
}

const QString kNoWork = QStringLiteral("ninja: no work to do");

class DateProject
{
public:
    DateProject()
        : m_source(m_dir.filePath(QStringLiteral("source")))
        , m_build(m_dir.filePath(QStringLiteral("build")))
    {
    }

    bool setUp()
    {
        if (!m_dir.isValid()
            || !copyFolder(vqtest::fixture(QStringLiteral("build/date-project")), m_source)) {
            return false;
        }
        const Finished configured
            = run(QStringLiteral(VQ_CMAKE_COMMAND),
                  { QStringLiteral("-S"), m_source, QStringLiteral("-B"), m_build, QStringLiteral("-G"),
                    QStringLiteral("Ninja"),
                    QStringLiteral("-DVQ_CMAKE_DIR=") + QStringLiteral(VQ_PROJECT_SOURCE_DIR)
                        + QStringLiteral("/cmake") });
        EXPECT_EQ(configured.code, 0) << configured.output.toStdString();
        return configured.code == 0;
    }

    // The build command of the project's scripts.
    Finished build() const
    {
        return run(QStringLiteral(VQ_CMAKE_COMMAND), { QStringLiteral("--build"), m_build });
    }

    // The dates the program prints: the shared library's and the static
    // library's.
    QStringList dates() const
    {
        const Finished printed = run(m_build + QStringLiteral("/dates"), {});
        EXPECT_EQ(printed.code, 0) << printed.output.toStdString();
        return printed.output.trimmed().split(QLatin1Char('\n'));
    }

    QString source(const char* name) const { return m_source + QLatin1Char('/') + QLatin1String(name); }

private:
    QTemporaryDir m_dir;
    QString m_source;
    QString m_build;
};

} // namespace

TEST(BuildDateTest, OnlyAChangeStampsADate)
{
    DateProject project;
    ASSERT_TRUE(project.setUp());
    const Finished first = project.build();
    ASSERT_EQ(first.code, 0) << first.output.toStdString();
    const QStringList before = project.dates();
    ASSERT_EQ(before.size(), 2);
    EXPECT_TRUE(vqtest::isBuildDateText(before[0].mid(4).toLatin1().constData())) << before[0].toStdString();

    const Finished second = project.build();
    EXPECT_EQ(second.code, 0);
    EXPECT_TRUE(second.output.contains(kNoWork)) << second.output.toStdString();

    // A date has whole seconds: the next stamp must be able to differ.
    QThread::msleep(1100);
    struct Change
    {
        const char* name;
        const char* file;
        // Which date moves: the shared library's or the static library's.
        bool libraryMoves;
        bool applicationMoves;
    };
    const std::vector<Change> changes = {
        { "a source of the shared library", "DateLib.cpp", true, false },
        { "a file the static library's date watches", "watched.txt", false, true },
    };
    QStringList dates = before;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(append(project.source(change.file), "\n// changed\n"));
        const Finished changed = project.build();
        ASSERT_EQ(changed.code, 0) << changed.output.toStdString();
        const QStringList after = project.dates();
        ASSERT_EQ(after.size(), 2);
        EXPECT_EQ(after[0] != dates[0], change.libraryMoves) << after.join(' ').toStdString();
        EXPECT_EQ(after[1] != dates[1], change.applicationMoves) << after.join(' ').toStdString();
        const Finished again = project.build();
        EXPECT_TRUE(again.output.contains(kNoWork)) << again.output.toStdString();
        dates = after;
        QThread::msleep(1100);
    }
}

// The build command of the project's scripts, twice in a row on the
// project's own build, as two calls of "./run.sh" run it: the second has
// nothing to do. After ./test.sh's build the first has nothing to do either.
// (A dry run cannot tell: the check of the globbed folders always runs, and a
// dry run takes it for a change.)
TEST(BuildDateTest, TheProjectsSecondBuildHasNothingToDo)
{
    const QStringList arguments { QStringLiteral("--build"), QStringLiteral(VQ_PROJECT_BUILD_DIR) };
    const Finished first = run(QStringLiteral(VQ_CMAKE_COMMAND), arguments);
    ASSERT_EQ(first.code, 0) << first.output.toStdString();
    const Finished second = run(QStringLiteral(VQ_CMAKE_COMMAND), arguments);
    EXPECT_EQ(second.code, 0) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(kNoWork)) << second.output.toStdString();
}
