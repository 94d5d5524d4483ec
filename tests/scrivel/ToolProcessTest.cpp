// The child process of an outside tool: a group of its own, which a kill
// ends whole (the real tool behind a wrapper script included), while what a
// tool that ended by itself left running on purpose stays.

#include <ProcessProbe.h>
#include <TestUtils.h>
#include <ToolProcess.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <unistd.h>

namespace {

struct Hanging
{
    QTemporaryDir dir;
    QString wrapperFile = dir.filePath(QStringLiteral("wrapper"));
    QString childFile = dir.filePath(QStringLiteral("child"));

    bool start(ToolProcess& process)
    {
        process.start(vqtest::fixture(QStringLiteral("tools/wrapper-with-hanging-child")),
                      { wrapperFile, childFile });
        return vqtest::waitUntil(
            [&] { return vqtest::pidIn(wrapperFile) > 0 && vqtest::pidIn(childFile) > 0; });
    }
    ~Hanging()
    {
        // Only a failed row leaves anything.
        const qint64 wrapper = vqtest::pidIn(wrapperFile);
        if (wrapper > 0) {
            ::kill(-static_cast<pid_t>(wrapper), SIGKILL);
        }
    }
};

} // namespace

TEST(ToolProcessTest, AKillEndsTheWholeGroup)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<ToolProcess>&)> end;
    };
    const std::vector<Case> cases = {
        { "killGroup", [](std::unique_ptr<ToolProcess>& p) { EXPECT_TRUE(p->killGroup()); } },
        { "end of a running tool",
          [](std::unique_ptr<ToolProcess>& p) { EXPECT_TRUE(ToolProcess::end(*p)); } },
        { "close", [](std::unique_ptr<ToolProcess>& p) { p->close(); } },
        { "destruction", [](std::unique_ptr<ToolProcess>& p) { p.reset(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hanging hanging;
        auto process = std::make_unique<ToolProcess>();
        ASSERT_TRUE(hanging.start(*process));
        const qint64 wrapper = vqtest::pidIn(hanging.wrapperFile);
        const qint64 child = vqtest::pidIn(hanging.childFile);
        // The tool leads a group of its own, which its child joined.
        EXPECT_EQ(::getpgid(static_cast<pid_t>(wrapper)), static_cast<pid_t>(wrapper));
        EXPECT_EQ(::getpgid(static_cast<pid_t>(child)), static_cast<pid_t>(wrapper));
        EXPECT_EQ(process->groupId(), wrapper);

        c.end(process);
        EXPECT_FALSE(vqtest::isAlive(wrapper));
        EXPECT_FALSE(vqtest::isAlive(child));
        EXPECT_FALSE(ToolProcess::isGroupAlive(wrapper));
    }
}

// A tool that ended by itself is left as it is, with the server it started;
// the emergency exit's kill does not reach it either.
TEST(ToolProcessTest, WhatAFinishedToolLeftRunningStays)
{
    QTemporaryDir dir;
    const QString serverFile = dir.filePath(QStringLiteral("server"));
    ToolProcess process;
    process.start(vqtest::fixture(QStringLiteral("tools/leaves-server-running")), { serverFile });
    ASSERT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    const qint64 server = vqtest::pidIn(serverFile);
    ASSERT_TRUE(vqtest::isAlive(server));

    EXPECT_TRUE(ToolProcess::end(process));
    ToolProcess::killRunningGroups();
    EXPECT_TRUE(vqtest::isAlive(server));

    ::kill(static_cast<pid_t>(server), SIGKILL);
}

// The emergency exit kills the groups of the tools still running.
TEST(ToolProcessTest, RunningGroupsAreKilledAtOnce)
{
    Hanging hanging;
    ToolProcess process;
    ASSERT_TRUE(hanging.start(process));
    ASSERT_TRUE(process.waitForStarted(vqtest::kHangGuardMs));
    const qint64 child = vqtest::pidIn(hanging.childFile);

    ToolProcess::killRunningGroups();
    EXPECT_TRUE(process.waitForFinished(vqtest::kHangGuardMs));
    EXPECT_TRUE(ToolProcess::waitForGroupEnd(process.groupId(), vqtest::kHangGuardMs));
    EXPECT_FALSE(vqtest::isAlive(child));
}
