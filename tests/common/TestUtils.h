// Small helpers shared by the test executables.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>

namespace vqtest {

// The folder of the checked-in test fixtures (tests/fixtures).
inline QString fixturesDir()
{
    return QStringLiteral(VQ_FIXTURES_DIR);
}

inline QString fixture(const QString& relative)
{
    return fixturesDir() + QLatin1Char('/') + relative;
}

// The folder of the simulated devices (tests/sim).
inline QString simDir()
{
    return QStringLiteral(VQ_SIM_DIR_SOURCE);
}

// The folder the project's programs are built into (build/bin).
inline QString binDir()
{
    return QStringLiteral(VQ_BIN_DIR);
}

// Processes events until the condition holds or the time-out passes; returns
// whether the condition held. Every wait in a test ends.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace vqtest
