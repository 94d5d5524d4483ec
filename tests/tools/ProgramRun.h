// Runs one of the project's programs as a child process for the tests of the
// companion programs, with a time-out, and collects what it wrote.
#pragma once

#include "TestUtils.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace vqtest {

struct ProgramRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The environment of the child: this process's, without a simulation and
// without a control file for the download library unless one is given.
inline QProcessEnvironment programEnvironment(const QString& trelkControl = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VQ_SIM_DIR"));
    env.remove(QStringLiteral("TRELKDLDR_CONTROL"));
    if (!trelkControl.isEmpty()) {
        env.insert(QStringLiteral("TRELKDLDR_CONTROL"), trelkControl);
    }
    return env;
}

// Runs build/bin/<program> with the arguments; a child that outlives the
// time-out is killed and reaped, and counts as not finished.
inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& env = programEnvironment(),
                             int timeoutMs = vqtest::kHangGuardMs)
{
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(binDir() + QLatin1Char('/') + program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        return run;
    }
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(timeoutMs);
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace vqtest
