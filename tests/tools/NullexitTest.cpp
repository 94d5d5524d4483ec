// nullexit prints nothing and ends with -1 (255), whatever its arguments.

#include "ProgramRun.h"

#include <gtest/gtest.h>

// The argument lists cover none, a single option, and a mix of an argument with a space, an empty
// one and a non-ASCII one. An exit of -1 shows up as 255 because only the low 8 bits of the status
// reach the parent.
TEST(Nullexit, PrintsNothingAndExitsWithMinusOne)
{
    const QList<QStringList> argumentLists = {
        {},
        { QStringLiteral("--help") },
        { QStringLiteral("--version"), QStringLiteral("a b"), QString(), QStringLiteral("ünïcode") },
    };
    for (const QStringList& arguments : argumentLists) {
        SCOPED_TRACE(arguments.join(QLatin1Char('|')).toStdString());
        const vqtest::ProgramRun run = vqtest::runProgram(QStringLiteral("nullexit"), arguments);
        // runProgram kills a hung child and reports it as not finished, so this assertion stops
        // the loop instead of checking codes left over from a killed process.
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
    }
}
