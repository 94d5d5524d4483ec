// The process of one attempt of an outside-program command: it collects the
// output channels the command asks for and turns what the program writes
// into log lines (read as UTF-8), handed to a registered callback or logged
// at DEBUG through the run's log handler. It lives on the flash's worker
// thread, where the runner waits for the program, so its slots run there
// while the program runs.
#pragma once

#include <Logger.h>
#include <SharedPointer.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class FlashRunner;
class ToolProcess;

class ShellProcess : public QObject
{
    Q_OBJECT
public:
    // The capture flags: which output is kept in memory.
    enum CaptureFlag
    {
        CaptureStdOutput = 1,
        CaptureStdError = 2,
        CaptureStdMerged = 4
    };

    // Receives every output line with the client data it was registered with:
    // the text as the program wrote it (a parser may need its tabs), to be
    // passed through shownLine() before it is shown or logged.
    typedef void (*LogCallback)(const QString& p_sLine, void* p_pvClientData);

    // A read of either channel that would pass on more lines than this
    // passes on only the last kKeptLines of them; the lines skipped on both
    // channels over the whole attempt are counted in one WARNING when the
    // program ends. The last error lines (getLastErrorLines()) are taken
    // before any line is skipped.
    static const int kMaxLinesPerRead = 200;
    static const int kKeptLines = 50;
    // Of a line that has no end yet, at most its last this many bytes are
    // kept, for its log line and in the captured output that success
    // conditions read; older bytes are dropped, with one WARNING per attempt.
    static const int kMaxUnfinishedLine = 1024 * 1024;

    // Keeps the process (not owned) and the runner; creates a buffer per
    // capture flag; connects the process's output and end signals directly.
    ShellProcess(ToolProcess* p_pkProcess, const SharedPointer<FlashRunner>& p_kRunner, int p_iCaptureFlags);
    ~ShellProcess() override;

    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    // The captured bytes; null when that channel is not captured.
    QByteArray* getStdOutput() const { return m_kStdOutput.bytes; }
    QByteArray* getStdError() const { return m_kStdError.bytes; }
    QByteArray* getStdMerged() const { return m_kStdMerged.bytes; }
    ToolProcess* getProcess() const { return m_pkProcess; }

    void registerLogCallback(LogCallback p_pfCallback, void* p_pvClientData);
    void unregisterLogCallback();
    void* getLogClientData() const { return m_pvLogClientData; }

    void setWorkingDirectory(const QString& p_sDirectory);

    // The last lines (at most kKeptErrorLines, oldest first) the program
    // wrote to its error output that are not blank, trimmed, as it wrote
    // them (read as UTF-8, unescaped): whoever shows one escapes and cuts it
    // with OutsideText::forLine(). Kept whatever the capture flags, the
    // callback and the log level.
    const QStringList& getLastErrorLines() const { return m_kLastErrorLines; }
    static const int kKeptErrorLines = 2;

    // A line of a program's output as a log line or a message shows it: its
    // control bytes escaped, so that no program can drive the operator's
    // terminal.
    static QString shownLine(const QString& p_sLine);
    // Logs a line of a program's output through the runner at the level, as
    // shownLine() shows it; the line is escaped only when that level is
    // written somewhere.
    static void logLine(FlashRunner& p_kRunner, Logger::LogLevel p_eLevel, const QString& p_sLine);

public slots:
    void readStandardOutput();
    void readStandardError();
    // At the end of the process: the last reads, then the incomplete last
    // lines of both channels.
    void cleanBuffers();

private:
    // The text of one channel received after its last complete line.
    struct Pending
    {
        // The bytes of each read up to its first zero byte; those before
        // `start` are dropped already (a line longer than the limit).
        QByteArray text;
        int start = 0;
        // Where the next look for a line end begins: the text before it has
        // none.
        int scanFrom = 0;
    };
    // A captured output and where its unfinished last line begins.
    struct Capture
    {
        QByteArray* bytes = nullptr;
        int lineStart = 0;
    };

    // Appends a read to the buffers and passes on its complete lines, only
    // the last ones of a read that holds too many.
    void handleRead(const QByteArray& p_kBytes, Capture& p_kOwn, Pending& p_kPending, bool p_bErrorChannel);
    // Keeps the last non-blank lines of the error output's text between the
    // bounds (the end of each piece exclusive), newest last.
    void rememberErrorLines(const QByteArray& p_kText, const std::pair<int, int>* p_pkPieces,
                            size_t p_uCount);
    // Appends the bytes: of each line that ends, at most the limit; of the
    // unfinished last line at most twice the limit until cutLine().
    void capture(Capture& p_kCapture, const QByteArray& p_kBytes);
    // Cuts the capture's last line to its last kMaxUnfinishedLine bytes.
    void cutLine(Capture& p_kCapture);
    // Whether the lines are wanted: a callback takes them, or the run's log
    // writes DEBUG somewhere. Asked once per read, before any line is built.
    bool linesWanted() const;
    // The line of p_kText's bytes [p_iStart, p_iEnd), its older bytes beyond
    // the limit dropped.
    QString lineOf(const QByteArray& p_kText, int p_iStart, int p_iEnd);
    void passOn(const QString& p_sLine);
    void warnLongLine();
    // The one WARNING of the lines skipped, if any were.
    void reportSkippedLines();

    ToolProcess* m_pkProcess;
    Capture m_kStdOutput;
    Capture m_kStdError;
    Capture m_kStdMerged;
    Pending m_kPendingStdOutput;
    Pending m_kPendingStdError;
    QStringList m_kLastErrorLines;
    SharedPointer<FlashRunner> m_kRunner;
    LogCallback m_pfLogCallback = nullptr;
    void* m_pvLogClientData = nullptr;
    bool m_bLongLineWarned = false;
    unsigned long long m_ullSkippedLines = 0;
};
