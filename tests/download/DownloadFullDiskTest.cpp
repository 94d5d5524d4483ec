// Downloads onto a real file system that fills up: a small tmpfs, which a
// helper program mounts in a private mount namespace and downloads into from
// the test's scripted server. The system's reason and the output's path are
// reported, and the partial file goes, so the disk does not stay full.

#include "ManagerTestSupport.h"
#include "TestUtils.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Server = ScriptedHttpServer;

// The helper's arguments for unshare: a mount namespace of its own and,
// without root, a user namespace of its own too.
QStringList unshareArguments()
{
    return ::geteuid() == 0 ? QStringList { "-m", "--propagation", "private" }
                            : QStringList { "-r", "-m", "--propagation", "private" };
}

// Runs the helper in its own mount namespace; its exit code, or -1 when it
// did not end.
int runOnTmpfs(const QStringList& p_kArguments, QString& p_sOutput)
{
    QProcess helper;
    helper.start(QStringLiteral("unshare"),
                 unshareArguments() + QStringList { QStringLiteral(VQ_DOWNLOAD_TMPFS_PROGRAM) }
                     + p_kArguments);
    const bool ended = helper.waitForFinished(vqtest::kHangGuardMs);
    if (!ended) {
        helper.kill();
        helper.waitForFinished(1000);
    }
    p_sOutput = QString::fromLocal8Bit(helper.readAllStandardOutput() + helper.readAllStandardError());
    return ended && helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
}

struct Download
{
    QByteArray path;
    int size;
};

struct FullDiskCase
{
    std::string name;
    const char* tmpfsSize;
    std::vector<Download> downloads;
    // The helper's lines, with %1 for the tmpfs's folder.
    QStringList lines;
};

class DownloadFullDiskTest : public ::testing::TestWithParam<FullDiskCase>
{
};

TEST_P(DownloadFullDiskTest, ReportsTheReasonAndFreesTheDisk)
{
    const FullDiskCase& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString probe;
    if (runOnTmpfs({ dir.path(), QString::fromLatin1(row.tmpfsSize) }, probe) != 0) {
        GTEST_SKIP() << "a tmpfs in a private mount namespace is not allowed here: " << probe.toStdString();
    }

    std::map<QByteArray, Server::Script> scripts;
    QStringList arguments { dir.path(), QString::fromLatin1(row.tmpfsSize) };
    for (const Download& download : row.downloads) {
        scripts[download.path]
            = { Server::write(Server::response(200, "OK", {}, dltest::body(download.size))) };
    }
    Server server([scripts](const Server::Request& request) {
        const auto entry = scripts.find(request.path);
        return entry != scripts.end()
            ? entry->second
            : Server::Script { Server::write(Server::response(404, "Not Found", {}, "")) };
    });
    for (const Download& download : row.downloads) {
        arguments << QStringLiteral("http://localhost:%1%2")
                         .arg(server.port())
                         .arg(QString::fromLatin1(download.path))
                  << QString::fromLatin1(download.path.mid(1));
    }

    QString output;
    ASSERT_EQ(runOnTmpfs(arguments, output), 0) << output.toStdString();
    QStringList expected = row.lines;
    expected.replaceInStrings(QStringLiteral("%1"), dir.path());
    EXPECT_EQ(output.trimmed().toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadFullDiskTest,
    ::testing::Values(
        // Blocks larger than the file's write buffer: the system takes the
        // first in part, then refuses the rest; once the partial file is
        // gone, the next download fits.
        FullDiskCase { "large",
                       "64k",
                       { { "/large.bin", 300000 }, { "/next.bin", 20000 } },
                       { QStringLiteral("403\tFail to write %1/large.bin: No space left on device"),
                         QStringLiteral("504\tSuccess (No integrity check available)"),
                         QStringLiteral("file\tnext.bin\t20000") } },
        // A body the file's write buffer holds whole: only handing it to the
        // system shows that it does not fit.
        FullDiskCase { "buffered",
                       "8k",
                       { { "/small.bin", 12000 } },
                       { QStringLiteral("403\tFail to write %1/small.bin: No space left on device") } }),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

} // namespace
