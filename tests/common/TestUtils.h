// Small helpers shared by the test executables.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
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

// Time limits in tests are hang guards only, never a measure of speed: a
// wait a test expects to end at once, or soon, is checked against
// kHangGuardMs, far more than it takes even on a busy machine. Where the
// check must tell such a wait from one that runs to its own time-out, that
// time-out is kOutlastsHangGuardMs.
constexpr int kHangGuardMs = 60000;
constexpr int kOutlastsHangGuardMs = 300000;

// Processes events until the condition holds or the time-out passes; returns
// whether the condition held. Every wait in a test ends.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs)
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

// Whether a library's build-date text has the form
// "Thursday October 15th 2015, 13:47:02 UTC", with the right ordinal suffix.
inline bool isBuildDateText(const char* text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) "
        "(January|February|March|April|May|June|July|August|September|October|November|December) "
        "([1-9]|[12]\\d|3[01])(st|nd|rd|th) \\d{4}, \\d\\d:\\d\\d:\\d\\d UTC$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
    if (!match.hasMatch()) {
        return false;
    }
    const int day = match.captured(3).toInt();
    const char* suffix = (day >= 11 && day <= 13) ? "th"
        : day % 10 == 1                           ? "st"
        : day % 10 == 2                           ? "nd"
        : day % 10 == 3                           ? "rd"
                                                  : "th";
    return match.captured(4) == QLatin1String(suffix);
}

// The moment a build-date text names, in UTC; invalid when the text does not
// have the form of isBuildDateText().
inline QDateTime buildDateTime(const char* text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\w+ (\\w+) (\\d+)(?:st|nd|rd|th) (\\d{4}), (\\d\\d):(\\d\\d):(\\d\\d) UTC$"));
    static const QStringList months
        = { "January", "February", "March",     "April",   "May",      "June",
            "July",    "August",   "September", "October", "November", "December" };
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
    if (!isBuildDateText(text) || !match.hasMatch()) {
        return QDateTime();
    }
    const QDate date(match.captured(3).toInt(), months.indexOf(match.captured(1)) + 1,
                     match.captured(2).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    return QDateTime(date, time, Qt::UTC);
}

} // namespace vqtest
