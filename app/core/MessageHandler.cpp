/*
 * Implements the process-wide message log. Each logMessage call is either appended to the calling
 * thread's HoldScope lines or, under m_mutex, built into one stamped line. That line goes to the
 * console, the log file, the views and newLog. View changes leave through queued connections to
 * this object's own slots, so they run on the object's thread, which instance() sets to the
 * application's thread. The log file is written with raw write() calls, and failed lines are
 * counted and reported on the other outputs. Most changes to the level, echo, file, views or
 * newLog receivers are followed by LoggerInterface::levelsTakenChanged().
 */
#include "MessageHandler.h"

#include <LoggerInterface.h>

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QMetaMethod>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QtDebug>
#include <mutex>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <unistd.h>

// Atomic so that instance() can test it without taking m_instance_mutex once the log exists.
std::atomic<MessageHandler*> MessageHandler::m_Instance { nullptr };
std::mutex MessageHandler::m_instance_mutex;

namespace {

// The lines the current thread's innermost HoldScope holds; null while none.
thread_local MessageHandler::HeldLines* t_pkHeldLines = nullptr;

// The same format stamps ordinary lines and the lost-lines notice, so the notice's file copy and
// view copy match.
const char* const kStampFormat = "MM/dd/yy hh:mm:ss.zzz";

// m_msgPrefix and m_logLevelNames are indexed by level, so values outside 0..5 must be caught here
// before any indexing.
bool isValidLevel(int p_iLevel)
{
    return p_iLevel >= LOG_FATAL && p_iLevel <= LOG_TRACE;
}

QColor levelColor(int p_iLevel)
{
    switch (p_iLevel) {
    case LOG_FATAL:
        return QColor(205, 16, 118);
    case LOG_ERROR:
        return QColor(255, 0, 0);
    case LOG_WARNING:
        return QColor(255, 140, 0);
    case LOG_INFO:
        return QColor(0, 0, 0);
    case LOG_DEBUG:
        return QColor(128, 128, 0);
    case LOG_TRACE:
        return QColor(Qt::gray);
    default:
        return QColor(Qt::black);
    }
}

QString undefinedLevelWarning()
{
    return QStringLiteral("logMessage(...): Undefined log level - Setting to max");
}

} // namespace

MessageHandler* MessageHandler::instance()
{
    // Double-checked: the unlocked test skips the mutex once the log exists, and the test under
    // the lock stops two first callers from both creating one.
    if (m_Instance == nullptr) {
        std::lock_guard<std::mutex> locker(m_instance_mutex);
        if (m_Instance == nullptr) {
            auto* created = new MessageHandler();
            // The views are updated through queued signals to the message
            // log, which must therefore live on the application's thread,
            // whichever thread asks first.
            if (QCoreApplication* application = QCoreApplication::instance()) {
                created->moveToThread(application->thread());
            }
            m_Instance = created;
        }
    }
    return m_Instance;
}

void MessageHandler::releaseInstance()
{
    std::lock_guard<std::mutex> locker(m_instance_mutex);
    MessageHandler* instance = m_Instance;
    if (instance != nullptr) {
        delete instance;
        m_Instance = nullptr;
    }
}

MessageHandler::MessageHandler()
    : QObject(nullptr)
{
    // The list index equals the level value, so getLogLevelStr uses the level directly as an
    // index.
    m_logLevelNames << QStringLiteral("FATAL") << QStringLiteral("ERROR") << QStringLiteral("WARNING")
                    << QStringLiteral("INFO") << QStringLiteral("DEBUG") << QStringLiteral("TRACE");
    // The stored heads start as the level names; TRACE's stays empty.
    for (int level = LOG_FATAL; level < LOG_TRACE; ++level) {
        m_msgPrefix[level] = m_logLevelNames.at(level);
    }

    // The view-update signal crosses threads with these types.
    qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    // Queued connections copy their arguments, so the view-id type is registered under the name
    // the signal signature uses.
    qRegisterMetaType<size_t>("size_t");

    // All three connections are queued even though sender and receiver are the same object, so a
    // view update emitted on a worker thread runs in the slot on the object's thread.
    connect(this, &MessageHandler::clearTextEdits, this, &MessageHandler::do_clearTextEdits,
            Qt::QueuedConnection);
    connect(this, &MessageHandler::resetTextEditsFont, this, &MessageHandler::do_resetTextEditsFont,
            Qt::QueuedConnection);
    connect(this, &MessageHandler::updateTextEdits, this, &MessageHandler::do_updateTextEdits,
            Qt::QueuedConnection);
    // The library's sinks that follow this log answer from it from now on.
    LoggerInterface::levelsTakenChanged();
}

MessageHandler::~MessageHandler()
{
    qDebug("destructor VTQ messageHandler ...");
    {
        // closeLogFile expects its caller to hold m_mutex.
        std::lock_guard<std::mutex> locker(m_mutex);
        closeLogFile();
    }
    qDebug("destructor VTQ messageHandler OK");
    // Cleared last: the debug output above may still be routed back here.
    if (m_Instance == this) {
        m_Instance = nullptr;
    }
}

// Every tag is nine characters wide, so the message text starts in the same column for each level.
QString MessageHandler::getLogLevelTag(LOGLEVEL p_eLevel)
{
    switch (p_eLevel) {
    case LOG_FATAL:
        return QStringLiteral("  FATAL  ");
    case LOG_ERROR:
        return QStringLiteral("  ERROR  ");
    case LOG_WARNING:
        return QStringLiteral("  WARNING");
    case LOG_INFO:
        return QStringLiteral("  INFO   ");
    case LOG_DEBUG:
        return QStringLiteral("  DEBUG  ");
    case LOG_TRACE:
        return QStringLiteral("  TRACE  ");
    }
    return QString();
}

// Saves the thread's innermost scope so that the destructor restores it. For example, with A and
// then nested B, lines go to B until B ends and then to A again. The pointer is thread_local, so
// other threads' lines are never captured.
MessageHandler::HoldScope::HoldScope(HeldLines& p_kLines)
    : m_pkOuter(t_pkHeldLines)
{
    t_pkHeldLines = &p_kLines;
}

MessageHandler::HoldScope::~HoldScope()
{
    t_pkHeldLines = m_pkOuter;
}

// Replays through logMessage, so if this thread is itself inside a HoldScope the lines are held
// again rather than output.
void MessageHandler::logHeld(const HeldLines& p_kLines)
{
    for (const HeldLine& line : p_kLines) {
        logMessage(line.level, line.message, line.viewId);
    }
}

void MessageHandler::logMessage(LOGLEVEL p_eLevel, const QString& p_sMessage, size_t p_uViewId)
{
    // A held line skips the lock, the level check and every output; its level is checked only when
    // logHeld replays it.
    if (t_pkHeldLines != nullptr) {
        t_pkHeldLines->push_back({ p_eLevel, p_sMessage, p_uViewId });
        return;
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    // logMessageLocked indexes m_msgPrefix by level, so an out-of-range level is replaced by TRACE
    // after a warning line.
    if (!isValidLevel(p_eLevel)) {
        // The mutex is held already; log the warning through the unlocked path.
        logMessageLocked(LOG_WARNING, undefinedLevelWarning(), MainViewId);
        p_eLevel = LOG_TRACE;
    }
    logMessageLocked(p_eLevel, p_sMessage, p_uViewId);
}

void MessageHandler::logMessage(LOGLEVEL p_eLevel, const char* p_pcMessage)
{
    logMessage(p_eLevel, QString::fromUtf8(p_pcMessage), MainViewId);
}

void MessageHandler::logMessage(LOGLEVEL p_eLevel, QString p_sMessage)
{
    logMessage(p_eLevel, p_sMessage, MainViewId);
}

void MessageHandler::logMessageLocked(LOGLEVEL p_eLevel, const QString& p_sMessage, size_t p_uViewId,
                                      bool p_bToFile, const QString& p_sStamp)
{
    // A line that no output takes costs no time stamp and no text. The views
    // filter at delivery, so any view, or any other receiver of their
    // updates, takes every line.
    const bool taken = isWrittenLocked(p_eLevel) || !m_mainTextEdit.isNull()
        || std::any_of(m_textEdits.begin(), m_textEdits.end(),
                       [](const QPointer<QTextEdit>& view) { return !view.isNull(); })
        || receivers(SIGNAL(updateTextEdits(size_t, LOGLEVEL, QString))) > 1;
    // receivers() also counts this object's own queued connection to do_updateTextEdits, so a
    // count above 1 means an outside receiver exists. For example, with no file, no views, shell
    // echo off and one outside listener, the count is 2 and the line is built.
    if (!taken) {
        return;
    }
    // A caller's stamp is reused so that the lost-lines notice on the other outputs carries the
    // same time as its copy in the file.
    const QString stamp
        = p_sStamp.isEmpty() ? QDateTime::currentDateTime().toString(QLatin1String(kStampFormat)) : p_sStamp;
    QString& head = m_msgPrefix[p_eLevel];
    head = stamp + getLogLevelTag(p_eLevel);

    QString line = head;
    if (!head.isEmpty()) {
        line += QLatin1String(": ");
    }
    line += p_sMessage;

    // Only the console is filtered here. The file takes every level, the views filter at delivery,
    // and newLog is unfiltered.
    if (m_shell && p_eLevel <= m_logLevel) {
        const QByteArray bytes = line.toUtf8();
        // The line is flushed after each write, so echoed lines appear at once even when stdout is
        // a pipe and fully buffered.
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }

    // p_bToFile is false for the notices that writeLogFileLocked produces itself, which keeps a
    // failing file from being re-entered.
    if (m_logFile != nullptr && p_bToFile) {
        writeLogFileLocked(line);
    }

    emit updateTextEdits(p_uViewId, p_eLevel, line);
    // newLog receives the bare message and its stamp, not the built line with tag.
    emit newLog(p_eLevel, stamp, p_sMessage);
}

bool MessageHandler::writeToLogFile(const QByteArray& p_kBytes, qint64* p_pllWritten, QString* p_psReason)
{
    // One write for the whole line where the system allows it: a file opened
    // for appending then never mixes the lines of two writers.
    const int fd = m_logFile->handle();
    qint64 written = 0;
    // A short write continues where it stopped. For a 100-byte line, a first write of 60 leaves
    // the next call to write the last 40 from offset 60.
    while (written < p_kBytes.size()) {
        const ssize_t count = ::write(fd, p_kBytes.constData() + written, size_t(p_kBytes.size() - written));
        // An interrupted call is simply retried.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A write of nothing without an error is a full disk too.
            *p_psReason = qt_error_string(count < 0 ? errno : ENOSPC);
            *p_pllWritten = written;
            return false;
        }
        written += count;
    }
    *p_pllWritten = written;
    return true;
}

void MessageHandler::writeLogFileLocked(const QString& p_sLine)
{
    const QString path = m_logFile->fileName();
    qint64 written = 0;
    QString reason;
    // Example: line A fails (count 1). For line B the notice fails again, so B is lost too (count
    // 2). For line C the notice succeeds with "2 line(s) lost", and C is then written.
    if (m_lostLines > 0) {
        // The file failed before: the lines lost are counted first, in the
        // file as on the other outputs, once it takes a line again.
        const QString resumed
            = QStringLiteral("Log file \"%1\" written again: %2 line(s) lost").arg(path).arg(m_lostLines);
        // One stamp for the file's line and the other outputs' line: they
        // are one record.
        const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));
        const QString resumedLine = stamp + getLogLevelTag(LOG_WARNING) + QLatin1String(": ") + resumed;
        QByteArray bytes = resumedLine.toUtf8() + '\n';
        // A failed write may have left a fragment with no newline; a leading newline keeps the
        // notice on its own line.
        if (m_partialLine) {
            bytes.prepend('\n');
        }
        if (!writeToLogFile(bytes, &written, &reason)) {
            // Once set, the flag stays set: an earlier fragment still lacks its newline even if
            // this attempt wrote nothing.
            m_partialLine = m_partialLine || written > 0;
            // The current line is not attempted after a failed notice, so it is counted among the
            // lost.
            ++m_lostLines;
            return;
        }
        m_partialLine = false;
        m_lostLines = 0;
        // Sent to the other outputs only, since the file already holds this notice, and with the
        // file copy's stamp.
        logMessageLocked(LOG_WARNING, resumed, MainViewId, false, stamp);
    }
    const QByteArray bytes = p_sLine.toUtf8() + '\n';
    if (writeToLogFile(bytes, &written, &reason)) {
        return;
    }
    // m_lostLines is 0 here in either case: it was 0 before, or it was reset after a successful
    // notice, so this failure starts a new count.
    m_partialLine = written > 0;
    m_lostLines = 1;
    // Once per failure; the file is tried again with each line.
    logMessageLocked(LOG_WARNING,
                     QStringLiteral("Cannot write log file \"%1\": %2; its lines are lost until it can be "
                                    "written again")
                         .arg(path, reason),
                     MainViewId, false);
}

void MessageHandler::logMessageWithDate(LOGLEVEL p_eLevel, QString p_sDateTime, QString p_sMessage)
{
    // The line goes to the main view only, bypassing the console, the file and newLog; the view
    // still filters it by level at delivery.
    std::lock_guard<std::mutex> locker(m_mutex);
    if (p_sMessage.isEmpty()) {
        return;
    }
    if (!isValidLevel(p_eLevel)) {
        logMessageLocked(LOG_WARNING, undefinedLevelWarning(), MainViewId);
        p_eLevel = LOG_TRACE;
    }
    const QString line = p_sDateTime + getLogLevelTag(p_eLevel) + QLatin1String(": ") + p_sMessage;
    emit updateTextEdits(MainViewId, p_eLevel, line);
}

void MessageHandler::setLogLevel(LOGLEVEL p_eLevel)
{
    if (isValidLevel(p_eLevel)) {
        m_logLevel = p_eLevel;
        LoggerInterface::levelsTakenChanged();
        return;
    }
    m_logLevel = LOG_TRACE;
    LoggerInterface::levelsTakenChanged();
    logMessage(LOG_WARNING, QStringLiteral("setLogLevel(): Undefined log level - Setting to max"),
               MainViewId);
}

void MessageHandler::connectNotify(const QMetaMethod& p_kSignal)
{
    // Only newLog matters here, because a receiver of it makes isWritten() true for every level.
    if (p_kSignal == QMetaMethod::fromSignal(&MessageHandler::newLog)) {
        LoggerInterface::levelsTakenChanged();
    }
}

void MessageHandler::disconnectNotify(const QMetaMethod& p_kSignal)
{
    // Qt passes an invalid method when a disconnect names no signal, and such a disconnect may
    // have removed a newLog receiver.
    if (!p_kSignal.isValid() || p_kSignal == QMetaMethod::fromSignal(&MessageHandler::newLog)) {
        LoggerInterface::levelsTakenChanged();
    }
}

bool MessageHandler::isWritten(LOGLEVEL p_eLevel) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return isWrittenLocked(p_eLevel);
}

bool MessageHandler::isWrittenLocked(LOGLEVEL p_eLevel) const
{
    // newLog and the file take every level, so they are tested before the level filter. Example:
    // at level INFO with only a view attached, WARNING gives true and DEBUG gives false.
    if (isSignalConnected(QMetaMethod::fromSignal(&MessageHandler::newLog))) {
        return true;
    }
    if (m_logFile != nullptr) {
        return true;
    }
    if (p_eLevel > m_logLevel) {
        return false;
    }
    if (m_shell || !m_mainTextEdit.isNull()) {
        return true;
    }
    for (const QPointer<QTextEdit>& view : m_textEdits) {
        if (!view.isNull()) {
            return true;
        }
    }
    return false;
}

LOGLEVEL MessageHandler::getLogLevel() const
{
    return m_logLevel;
}

QString MessageHandler::getLogLevelStr(LOGLEVEL p_eLevel) const
{
    if (!isValidLevel(p_eLevel)) {
        return QString();
    }
    return m_logLevelNames.at(p_eLevel);
}

void MessageHandler::setShell(bool p_bShell)
{
    m_shell = p_bShell;
    LoggerInterface::levelsTakenChanged();
}

bool MessageHandler::getShell() const
{
    return m_shell;
}

// The caller holds m_mutex: another thread may be writing a line.
void MessageHandler::closeLogFile()
{
    if (m_logFile != nullptr) {
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    // A new or absent file starts with no loss carried over from the old one.
    m_lostLines = 0;
    m_partialLine = false;
}

// The caller holds m_mutex.
bool MessageHandler::openLogFile(bool p_bTruncate)
{
    // Append places every write at the file's current end, so lines from several programs sharing
    // the file are not overwritten.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
    if (p_bTruncate) {
        mode |= QIODevice::Truncate;
    }
    m_lostLines = 0;
    m_partialLine = false;
    return m_logFile->open(mode);
}

bool MessageHandler::setLogFile(const QString& p_sPath)
{
    // Other threads may be logging: the file is replaced under the mutex.
    std::lock_guard<std::mutex> locker(m_mutex);
    closeLogFile();
    // With an empty path, the log continues with no file.
    LoggerInterface::levelsTakenChanged();
    if (p_sPath.isEmpty()) {
        return true;
    }
    m_logFile = new QFile(p_sPath);
    // When the open fails, m_logFile is null before the warning is logged, so the warning reaches
    // only the other outputs.
    if (!openLogFile(false)) {
        delete m_logFile;
        m_logFile = nullptr;
        logMessageLocked(LOG_WARNING,
                         QStringLiteral("messageHandler(): Can't open log file \"") + p_sPath
                             + QStringLiteral("\". Disabling log-file creation!"),
                         MainViewId);
        return true;
    }
    return true;
}

QString MessageHandler::getLogFile() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_logFile != nullptr ? m_logFile->fileName() : QString();
}

void MessageHandler::init(bool p_bShell, const QString& p_sLogFile, QTextEdit* p_pkMainView,
                          QStatusBar* p_pkStatusBar, LOGLEVEL p_eLevel)
{
    setLogLevel(p_eLevel);
    m_shell = p_bShell;
    m_mainTextEdit = p_pkMainView;
    LoggerInterface::levelsTakenChanged();
    m_statusBar = nullptr;
    if (p_pkStatusBar != nullptr) {
        setStatus(p_pkStatusBar);
    }
    setLogFile(p_sLogFile);
}

void MessageHandler::reset()
{
    m_logLevel = LOG_DEBUG;
    LoggerInterface::levelsTakenChanged();
    // The views are cleared later, through the queued connection, on the object's thread.
    emit clearTextEdits();
    // Other threads may be logging: the file is reopened under the mutex.
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_logFile == nullptr) {
        return;
    }
    const QString path = m_logFile->fileName();
    m_logFile->close();
    // Truncate empties the file. A file that cannot be reopened is dropped and reported in the
    // same way as in setLogFile.
    if (!openLogFile(true)) {
        delete m_logFile;
        m_logFile = nullptr;
        logMessageLocked(LOG_WARNING,
                         QStringLiteral("messageHandler(): Can't re-open log file \"") + path
                             + QStringLiteral("\". Disabling log-file creation!"),
                         MainViewId);
        return;
    }
}

void MessageHandler::clear()
{
    emit clearTextEdits();
}

void MessageHandler::scrollTextEditsToBottom()
{
    // Unlike line delivery, this acts on the views directly in the caller's thread.
    auto scroll = [](QTextEdit* view) {
        if (view != nullptr) {
            QScrollBar* bar = view->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
    };
    scroll(m_mainTextEdit);
    for (const QPointer<QTextEdit>& view : m_textEdits) {
        scroll(view);
    }
    emit scrolledToBottom();
}

void MessageHandler::setMainTextEditLog(QTextEdit* p_pkView)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_mainTextEdit = p_pkView;
    LoggerInterface::levelsTakenChanged();
}

QTextEdit* MessageHandler::getMainTextEditLog() const
{
    return m_mainTextEdit;
}

void MessageHandler::registerTextEditLogger(size_t p_uViewId, QTextEdit* p_pkView)
{
    if (p_uViewId == MainViewId) {
        // Reserved for the main view; a table that large cannot exist.
        return;
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    // Example: id 3 on an empty table grows it to 4 entries, with ids 0 to 2 left as null pointers
    // that every loop over the table skips.
    if (p_uViewId >= m_textEdits.size()) {
        m_textEdits.resize(p_uViewId + 1);
    }
    // A QPointer turns null when its view is destroyed, so a deleted view stops counting as an
    // output.
    m_textEdits[p_uViewId] = p_pkView;
    LoggerInterface::levelsTakenChanged();
}

QTextEdit* MessageHandler::getTextEditLogger(size_t p_uViewId) const
{
    if (p_uViewId >= m_textEdits.size()) {
        return nullptr;
    }
    return m_textEdits[p_uViewId];
}

void MessageHandler::setStatus(QStatusBar* p_pkStatusBar)
{
    if (m_statusBar != nullptr) {
        // Removes any connections from the old status bar to this object before it is replaced.
        disconnect(m_statusBar, nullptr, this, nullptr);
    }
    m_statusBar = p_pkStatusBar;
}

QStatusBar* MessageHandler::getStatus() const
{
    return m_statusBar;
}

void MessageHandler::setMsgPrefix(LOGLEVEL p_eLevel, const QString& p_sPrefix)
{
    if (isValidLevel(p_eLevel)) {
        m_msgPrefix[p_eLevel] = p_sPrefix;
    }
}

QTextEdit* MessageHandler::viewFor(size_t p_uViewId) const
{
    if (p_uViewId == MainViewId) {
        return m_mainTextEdit;
    }
    return getTextEditLogger(p_uViewId);
}

void MessageHandler::do_clearTextEdits()
{
    if (m_mainTextEdit != nullptr) {
        m_mainTextEdit->clear();
    }
    for (const QPointer<QTextEdit>& view : m_textEdits) {
        if (view != nullptr) {
            view->clear();
        }
    }
}

void MessageHandler::do_resetTextEditsFont()
{
    auto reset = [](QTextEdit* view) {
        if (view != nullptr) {
            view->setTextColor(QColor(Qt::black));
            view->setFontWeight(QFont::Normal);
        }
    };
    reset(m_mainTextEdit);
    for (const QPointer<QTextEdit>& view : m_textEdits) {
        reset(view);
    }
}

void MessageHandler::do_updateTextEdits(size_t p_uViewId, LOGLEVEL p_eLevel, QString p_sLine)
{
    QTextEdit* view = viewFor(p_uViewId);
    // The filter uses the level current at delivery, so a line emitted before a level change is
    // judged by the new level.
    if (view == nullptr || p_eLevel > m_logLevel) {
        return;
    }
    // Colour and weight are set before append so that the new paragraph takes them.
    view->setTextColor(levelColor(p_eLevel));
    view->setFontWeight(QFont::Normal);
    view->append(p_sLine);
}
