// The process-wide application log. Every part of the programs writes its
// messages here with a level; each message becomes one line, a time stamp and
// a level tag followed by the text, which goes to the console (when the shell
// echo is on), to the application log file (when one is set), to the log views
// of the window and to the newLog signal.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class QFile;
class QStatusBar;
class QTextEdit;

// The level of a message-log message. The values equal those of the logging
// library's Logger::LogLevel; a smaller value is more severe, and a message
// passes a level filter when its level is at most the filter level. The type
// holds every int, so an out-of-range level reaches the range checks intact.
enum LOGLEVEL : int
{
    LOG_FATAL = 0,
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 3,
    LOG_DEBUG = 4,
    LOG_TRACE = 5
};

Q_DECLARE_METATYPE(LOGLEVEL)

class MessageHandler : public QObject
{
    Q_OBJECT
public:
    // The view id that designates the main view.
    static constexpr size_t MainViewId = size_t(-1);

    // The one message log of the process, created on first use and moved to
    // the application's thread (when the application object exists).
    static MessageHandler* instance();
    // Deletes the process's message log, when one exists, under the lock that
    // guards its creation; the next instance() creates a new one. The
    // programs call it last at exit, when no other thread logs any more.
    static void releaseInstance();

    // Closes the log file and clears the instance pointer when this is the
    // process's instance.
    ~MessageHandler() override;

    // One message held back by a HoldScope.
    struct HeldLine
    {
        LOGLEVEL level;
        QString message;
        size_t viewId;
    };
    using HeldLines = std::vector<HeldLine>;

    // While an object of this class lives on a thread, what that thread logs
    // to the message log is appended to the given lines instead of logged,
    // so that work run on a thread of its own can have its lines logged
    // later, in the place they would have had had the work run in line
    // (logHeld). Scopes nest; the innermost one holds.
    class HoldScope
    {
    public:
        explicit HoldScope(HeldLines& p_kLines);
        ~HoldScope();
        HoldScope(const HoldScope&) = delete;
        HoldScope& operator=(const HoldScope&) = delete;

    private:
        HeldLines* m_pkOuter;
    };

    // The core operation: logs the text at the level and shows it in the view
    // of that id (MainViewId for the main view). Safe from any thread.
    void logMessage(LOGLEVEL p_eLevel, const QString& p_sMessage, size_t p_uViewId);
    // Logs held lines now, in their order.
    void logHeld(const HeldLines& p_kLines);

    LOGLEVEL getLogLevel() const;
    // Whether a message of that level would reach any output: the console
    // or a view (up to the level), the log file, or a receiver of newLog.
    // Safe from any thread.
    bool isWritten(LOGLEVEL p_eLevel) const;
    // The level's name ("FATAL" ... "TRACE"); empty for any other value.
    QString getLogLevelStr(LOGLEVEL p_eLevel) const;
    // The line tag of the level, exactly 9 characters; empty for any other value.
    static QString getLogLevelTag(LOGLEVEL p_eLevel);

    // Echoes lines on the standard output.
    void setShell(bool p_bShell);
    bool getShell() const;

    // Replaces the log file: an empty path leaves the log without one; an
    // existing file is appended to, each line with one write, so that
    // several programs can share one file. A file that cannot be opened is
    // reported as a WARNING line and the log continues without a file.
    // Always true.
    //
    // A line that cannot be written (a full disk) is dropped: one WARNING
    // naming the file and the reason goes to the other outputs, and each
    // later line tries the file again; the first one that succeeds is
    // preceded in the file and on the other outputs by a WARNING counting
    // the lines lost.
    bool setLogFile(const QString& p_sPath);
    // The path of the current log file; empty without one.
    QString getLogFile() const;

    // Sets level, shell echo, main view, status bar and log file at once.
    void init(bool p_bShell, const QString& p_sLogFile, QTextEdit* p_pkMainView, QStatusBar* p_pkStatusBar,
              LOGLEVEL p_eLevel);
    // Level to DEBUG, views emptied, log file truncated.
    void reset();

    // Moves every view's scroll bar to its end, then emits scrolledToBottom().
    void scrollTextEditsToBottom();

    // The view that receives lines for MainViewId; null detaches it.
    void setMainTextEditLog(QTextEdit* p_pkView);
    QTextEdit* getMainTextEditLog() const;
    // Stores a view under an id; the table grows as needed.
    void registerTextEditLogger(size_t p_uViewId, QTextEdit* p_pkView);
    // The view stored under the id; null when none.
    QTextEdit* getTextEditLogger(size_t p_uViewId) const;

    // Stores a status bar (null clears it). Status-bar messages are not logged.
    void setStatus(QStatusBar* p_pkStatusBar);
    QStatusBar* getStatus() const;

    // Replaces the stored head of a level. Every message rebuilds its head,
    // so this changes no output.
    void setMsgPrefix(LOGLEVEL p_eLevel, const QString& p_sPrefix);

    // The level names in level order; the window fills its level selector
    // from it.
    QStringList m_logLevelNames;

public slots:
    // Sets the level filtering the console and the views; a value outside
    // 0..5 sets TRACE and logs a WARNING.
    void setLogLevel(LOGLEVEL p_eLevel);
    // Log for the main view; the C string is UTF-8.
    void logMessage(LOGLEVEL p_eLevel, const char* p_pcMessage);
    void logMessage(LOGLEVEL p_eLevel, QString p_sMessage);
    // Re-shows a line logged before in the main view only; nothing happens
    // for an empty message.
    void logMessageWithDate(LOGLEVEL p_eLevel, QString p_sDateTime, QString p_sMessage);
    // Empties the views.
    void clear();

signals:
    void clearTextEdits();
    void resetTextEditsFont();
    void updateTextEdits(size_t p_uViewId, LOGLEVEL p_eLevel, QString p_sLine);
    // Level, time stamp text and the message text unchanged.
    void newLog(LOGLEVEL p_eLevel, QString p_sDateTime, QString p_sMessage);
    void scrolledToBottom();

protected:
    // A receiver of newLog coming or going changes what isWritten() says.
    void connectNotify(const QMetaMethod& p_kSignal) override;
    void disconnectNotify(const QMetaMethod& p_kSignal) override;

private slots:
    void do_clearTextEdits();
    void do_resetTextEditsFont();
    void do_updateTextEdits(size_t p_uViewId, LOGLEVEL p_eLevel, QString p_sLine);

private:
    MessageHandler();
    Q_DISABLE_COPY(MessageHandler)

    // Builds and outputs one line; the caller holds m_mutex. Without
    // p_bToFile the line leaves the log file out. A given p_sStamp is the
    // line's time stamp, for a line the file already holds with that stamp;
    // otherwise the line is stamped now.
    void logMessageLocked(LOGLEVEL p_eLevel, const QString& p_sMessage, size_t p_uViewId,
                          bool p_bToFile = true, const QString& p_sStamp = QString());
    // isWritten() for a caller that holds m_mutex.
    bool isWrittenLocked(LOGLEVEL p_eLevel) const;
    // Writes one line to the log file, or counts it as lost (above).
    void writeLogFileLocked(const QString& p_sLine);
    // Writes the bytes with as many writes as needed; false on an error,
    // whose text is then in p_sReason. p_pllWritten receives the bytes written.
    bool writeToLogFile(const QByteArray& p_kBytes, qint64* p_pllWritten, QString* p_psReason);
    // Opens m_logFile for appending (truncated first when asked).
    bool openLogFile(bool p_bTruncate);
    void closeLogFile();
    QTextEdit* viewFor(size_t p_uViewId) const;

    QString m_msgPrefix[6];
    LOGLEVEL m_logLevel = LOG_INFO;
    bool m_shell = false;
    QPointer<QTextEdit> m_mainTextEdit;
    QFile* m_logFile = nullptr;
    // Lines of the log file lost since its last failed write; 0 while it is
    // written.
    quint64 m_lostLines = 0;
    // The last failed write left part of a line in the file.
    bool m_partialLine = false;
    QPointer<QStatusBar> m_statusBar;
    std::vector<QPointer<QTextEdit>> m_textEdits;
    mutable std::mutex m_mutex;

    static std::atomic<MessageHandler*> m_Instance;
    static std::mutex m_instance_mutex;
};
