// Fails a test on any warning of the toolkit about its wiring: connections
// that cannot be made, queued arguments of unregistered types, methods
// invoked by name that do not exist, and slots that connectSlotsByName
// cannot match. Such a warning means a signal or a call silently goes
// nowhere, which no assertion on the outcome might notice.
//
// failOnQtWiringWarnings() installs, once per process and before the tests
// run, a toolkit message handler that collects those warnings (from any
// thread; every message still reaches the handler it replaced) and a test
// listener that fails the test during which they were raised.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace vqtest {

namespace wiring {

    // The texts that mark a wiring warning.
    inline const QStringList& markers()
    {
        static const QStringList texts {
            QStringLiteral("QObject::connect"),          QStringLiteral("QObject::disconnect"),
            QStringLiteral("Cannot queue arguments"),    QStringLiteral("unregistered datatype"),
            QStringLiteral("QMetaObject::invokeMethod"), QStringLiteral("QMetaMethod::invoke"),
            QStringLiteral("connectSlotsByName"),
        };
        return texts;
    }

    struct State
    {
        QMutex mutex;
        QStringList warnings;
        QtMessageHandler previous = nullptr;
        bool installed = false;
    };

    inline State& state()
    {
        static State s_kState;
        return s_kState;
    }

    inline bool isWiringWarning(QtMsgType type, const QString& text)
    {
        if (type != QtWarningMsg && type != QtCriticalMsg) {
            return false;
        }
        for (const QString& marker : markers()) {
            if (text.contains(marker)) {
                return true;
            }
        }
        return false;
    }

    inline void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        State& s = state();
        if (isWiringWarning(type, text)) {
            QMutexLocker locker(&s.mutex);
            s.warnings << text;
        }
        if (s.previous != nullptr) {
            s.previous(type, context, text);
        }
    }

    // Takes the warnings collected so far.
    inline QStringList takeWarnings()
    {
        State& s = state();
        QMutexLocker locker(&s.mutex);
        QStringList taken = s.warnings;
        s.warnings.clear();
        return taken;
    }

    class Listener : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestStart(const ::testing::TestInfo&) override { takeWarnings(); }
        // Runs before the result printer reports the test, while the test still
        // receives failures.
        void OnTestEnd(const ::testing::TestInfo&) override
        {
            for (const QString& warning : takeWarnings()) {
                ADD_FAILURE() << "Qt wiring warning: " << warning.toStdString();
            }
        }
    };

} // namespace wiring

// Call once in main, before the tests run.
inline void failOnQtWiringWarnings()
{
    wiring::State& s = wiring::state();
    if (s.installed) {
        return;
    }
    s.installed = true;
    s.previous = qInstallMessageHandler(&wiring::handleMessage);
    ::testing::UnitTest::GetInstance()->listeners().Append(new wiring::Listener);
}

} // namespace vqtest
