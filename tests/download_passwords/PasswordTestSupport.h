// Helpers of the password-store tests: the raw lines of a settings file, its
// mode, and every line the store writes to the message log or the debug
// output.
#pragma once

#include "MessageHandler.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QStringList>

namespace pwtest {

// Gives "<missing>" when the file cannot be opened, so a check against expected content fails
// rather than matching an empty text.
inline QByteArray fileText(const QString& p_sPath)
{
    QFile file(p_sPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeText(const QString& p_sPath, const QByteArray& p_kText)
{
    QFile file(p_sPath);
    // True only when the file opens and every byte is written. Truncate drops any earlier content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(p_kText) == p_kText.size();
}

// Mode 0600 as QFile::permissions reports it for a file the test's own user owns, with the User
// flags set alongside the Owner ones.
inline QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

// Lines of the message log by level, and of the toolkit's debug output.
class Lines
{
public:
    Lines()
    {
        // Each log line is kept as "<level> <text>", and warnings also keep their bare text, which
        // is what the tests compare with.
        m_connection = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                                        [this](LOGLEVEL level, const QString&, const QString& text) {
                                            // One static mutex guards all three lists and
                                            // current(), since both handlers may be called from
                                            // other threads.
                                            QMutexLocker locker(&mutex());
                                            m_log << QStringLiteral("%1 %2").arg(int(level)).arg(text);
                                            if (level == LOG_WARNING) {
                                                m_warnings << text;
                                            }
                                        });
        QMutexLocker locker(&mutex());
        // The static handler finds the collecting instance through current(), so only one Lines
        // may exist at a time.
        current() = this;
        // The handler in place before is kept and put back by the destructor.
        m_previous = qInstallMessageHandler(&Lines::handle);
    }
    ~Lines()
    {
        // The handler is restored before current() is cleared, so a message sent in between still
        // finds a live instance.
        qInstallMessageHandler(m_previous);
        QObject::disconnect(m_connection);
        QMutexLocker locker(&mutex());
        current() = nullptr;
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    QStringList warnings() const
    {
        QMutexLocker locker(&mutex());
        return m_warnings;
    }
    // Every line, of both outputs.
    QStringList all() const
    {
        QMutexLocker locker(&mutex());
        // Log lines come first and debug lines after, not interleaved in the order they were
        // written.
        return m_log + m_debug;
    }
    void clear()
    {
        QMutexLocker locker(&mutex());
        m_log.clear();
        m_warnings.clear();
        m_debug.clear();
    }

private:
    // Keeps every message whatever its type, and does not pass it to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& p_sMessage)
    {
        QMutexLocker locker(&mutex());
        if (current() != nullptr) {
            // Messages arriving while no instance is current are dropped.
            current()->m_debug << p_sMessage;
        }
    }
    static QMutex& mutex()
    {
        static QMutex instance;
        return instance;
    }
    static Lines*& current()
    {
        static Lines* instance = nullptr;
        return instance;
    }

    QMetaObject::Connection m_connection;
    QtMessageHandler m_previous = nullptr;
    QStringList m_log;
    QStringList m_warnings;
    QStringList m_debug;
};

// Whether any line holds one of the texts.
inline bool anyLineHolds(const QStringList& p_kLines, const QStringList& p_kTexts)
{
    for (const QString& line : p_kLines) {
        for (const QString& text : p_kTexts) {
            if (line.contains(text)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace pwtest
