// The process of one attempt of an outside-program command: it collects the
// output channels the command asks for and turns what the program writes
// into log lines, handed to a registered callback or logged at DEBUG through
// the run's log handler. It lives on the flash's worker thread, where the
// runner waits for the program, so its slots run there while the program runs.
#pragma once

#include <SharedPointer.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class FlashRunner;
class QProcess;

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

    // Receives every output line with the client data it was registered with.
    typedef void (*LogCallback)(const QString& p_sLine, void* p_pvClientData);

    // A standard-output read that would pass on more lines than this passes
    // on only the last kKeptLines of them.
    static const int kMaxLinesPerRead = 200;
    static const int kKeptLines = 50;

    // Keeps the process (not owned) and the runner; creates a buffer per
    // capture flag; connects the process's output and end signals directly.
    ShellProcess(QProcess* p_pkProcess, const SharedPointer<FlashRunner>& p_kRunner, int p_iCaptureFlags);
    ~ShellProcess() override;

    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    // The captured bytes; null when that channel is not captured.
    QByteArray* getStdOutput() const { return m_pkStdOutput; }
    QByteArray* getStdError() const { return m_pkStdError; }
    QByteArray* getStdMerged() const { return m_pkStdMerged; }
    QProcess* getProcess() const { return m_pkProcess; }

    void registerLogCallback(LogCallback p_pfCallback, void* p_pvClientData);
    void unregisterLogCallback();
    void* getLogClientData() const { return m_pvLogClientData; }

    void setWorkingDirectory(const QString& p_sDirectory);

    // The last lines (at most kKeptErrorLines, oldest first) the program
    // wrote to its error output that are not blank, trimmed. Kept whatever
    // the capture flags and callback.
    const QStringList& getLastErrorLines() const { return m_kLastErrorLines; }
    static const int kKeptErrorLines = 2;

public slots:
    void readStandardOutput();
    void readStandardError();
    // At the end of the process: the last reads, then the incomplete last
    // lines of both channels.
    void cleanBuffers();

private:
    // Appends a read to the buffers and passes on its complete lines.
    void handleRead(const QByteArray& p_kBytes, QByteArray* p_pkOwnBuffer, QString& p_sPending,
                    bool p_bErrorChannel);
    void passOn(const QString& p_sLine, bool p_bErrorChannel);

    QProcess* m_pkProcess;
    QByteArray* m_pkStdOutput = nullptr;
    QByteArray* m_pkStdError = nullptr;
    QByteArray* m_pkStdMerged = nullptr;
    QString m_sPendingStdOutput;
    QString m_sPendingStdError;
    QStringList m_kLastErrorLines;
    SharedPointer<FlashRunner> m_kRunner;
    LogCallback m_pfLogCallback = nullptr;
    void* m_pvLogClientData = nullptr;
};
