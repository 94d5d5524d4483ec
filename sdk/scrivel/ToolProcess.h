// The child process of an outside tool (adb, fastboot, a flash file's
// program, a scanner's probe, 7z, ping). Its program runs in a process group
// of its own and dies with this program: the kernel kills it when the thread
// that started it ends (the death signal), so a crash of ours leaves no tool
// behind. killGroup() ends the program together with everything it started
// (the real tool behind a wrapper script) and returns once no live process of
// the group is left.
//
// The program is started without copying this process: the child shares our
// memory until it executes the program (as vfork does), while the starting
// thread waits. A copying fork would write-protect every page of this large,
// many-threaded program for each tool start, and every thread, the window's
// included, would then stall on copy-on-write faults; a station starts tools
// on every device all the time.
//
// The interface is the part of QProcess that the callers use, with the same
// meaning: the same states, errors, exit statuses and signals, output read
// while waited on or from the event loop of the object's thread, standard
// error separate or merged into standard output, and one process's output
// piped into another's input.
//
// It lives in the logging library because that is the one shared library
// below every part that starts tools (the device discovery library's
// scanners, and the application's utilities, engine, commands and console
// driver, which may not reach each other), and because what it keeps must
// exist once per process: the table of running groups that an emergency exit
// kills.
#pragma once

#include "scrivel_export.h"

#include <QByteArray>
#include <QIODevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

class SCRIVEL_EXPORT ToolProcess : public QIODevice
{
    Q_OBJECT

public:
    // How long a killed group is given to end, the program reaped included.
    static const int kDefaultEndWaitMs = 5000;

    explicit ToolProcess(QObject* parent = nullptr);
    // A program still running is killed with its group first.
    ~ToolProcess() override;

    // Starts the program: a name without "/" is looked up on the PATH, a
    // path with "/" is taken relative to the working directory. The object
    // is Starting until waitForStarted() or the event loop reports the
    // start (started()) or the failure (errorOccurred(FailedToStart)). The
    // mode is the device's: without WriteOnly the program's input is closed.
    void start(const QString& program, const QStringList& arguments, OpenMode mode = ReadWrite);

    // The program and arguments of the last start.
    QString program() const { return m_sProgram; }
    QStringList arguments() const { return m_kArguments; }

    // SeparateChannels (the default) or MergedChannels; the other modes of
    // QProcess are not offered.
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);
    QProcess::ProcessChannelMode processChannelMode() const { return m_eChannelMode; }
    void setWorkingDirectory(const QString& directory) { m_sWorkingDirectory = directory; }
    QString workingDirectory() const { return m_sWorkingDirectory; }
    // An empty environment (the default) passes on this program's own.
    void setProcessEnvironment(const QProcessEnvironment& environment) { m_kEnvironment = environment; }
    QProcessEnvironment processEnvironment() const { return m_kEnvironment; }
    // The program's standard output becomes the destination's standard
    // input. Set before either is started; both keep their end of the pipe.
    void setStandardOutputProcess(ToolProcess* destination);

    QProcess::ProcessState state() const { return m_eState; }
    QProcess::ProcessError error() const { return m_eError; }
    int exitCode() const { return m_iExitCode; }
    QProcess::ExitStatus exitStatus() const { return m_eExitStatus; }
    // The program's process id from its start until it is reaped, else 0.
    qint64 processId() const { return m_eState == QProcess::NotRunning ? 0 : m_llGroupId; }

    bool waitForStarted(int msecs = 30000);
    // False when the program is not running (any more), could not start or
    // did not end in time (then error() is Timedout); -1 waits for ever.
    bool waitForFinished(int msecs = 30000);
    // For a caller that holds its thread while the program runs and must
    // still see what is meant for it meanwhile (a stop, a cancel): every
    // wait of this object then looks at least every p_iEveryMs and calls
    // p_fGoOn, and a false answer ends the wait as its time running out
    // would (error() Timedout), with the program left running for the
    // caller to end. An empty function, the default, waits without a look.
    void setWaitLook(std::function<bool()> p_fGoOn, int p_iEveryMs);
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;

    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    // The program's input ends once what was written has been sent.
    void closeWriteChannel();

    void kill();
    void terminate();

    // As QProcess::close(), with a program that still runs killed together
    // with its group.
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool canReadLine() const override;
    bool atEnd() const override;

    // The program's process id, which is also its group's id, from the start
    // on and after its end; 0 before a start or when it could not start.
    qint64 groupId() const { return m_llGroupId; }

    // Kills the program and its whole group, reaps the program and waits,
    // p_iTimeoutMs in all, until no live process of the group is left. True
    // when none is left. Nothing to do for a program that never started.
    bool killGroup(int p_iTimeoutMs = kDefaultEndWaitMs);

    // Ends a process of this thread when it still runs (a time-out) with its
    // group (killGroup()). A program that ended by itself is left as it is,
    // and so is what it left running on purpose (a server it started). True
    // when the program is not running any more.
    static bool end(ToolProcess& p_kProcess, int p_iTimeoutMs = kDefaultEndWaitMs);
    // killGroup() for a process of this thread whose group id is known.
    static bool endGroup(ToolProcess& p_kProcess, qint64 p_llGroupId, int p_iTimeoutMs = kDefaultEndWaitMs);
    // SIGKILL to the group whose leader is p_llGroupId and to that process.
    // Only signals; safe from any thread (a cancel kills a program another
    // thread waits for). For a process that is not a group leader only the
    // process itself is hit.
    static void signalGroup(qint64 p_llGroupId);
    // Waits, at most p_iTimeoutMs, until no live process is in the group;
    // zombies count as gone. True when none is left.
    static bool waitForGroupEnd(qint64 p_llGroupId, int p_iTimeoutMs);
    // Whether a live process (not a zombie) is in the group.
    static bool isGroupAlive(qint64 p_llGroupId);
    // SIGKILL to every group whose program is still running. Async-signal-safe:
    // for a program that leaves at once from a signal handler.
    static void killRunningGroups();

signals:
    void started();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void errorOccurred(QProcess::ProcessError error);
    void stateChanged(QProcess::ProcessState newState);
    void readyReadStandardOutput();
    void readyReadStandardError();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    enum Channel
    {
        Output,
        Error
    };

    void setState(QProcess::ProcessState state);
    void setError(QProcess::ProcessError error, const QString& text);
    // Reports the start or the failure to start that start() found, once.
    void reportStart();
    // Reads what the channel holds now, at most p_llLimit bytes, so that a
    // program that keeps writing never holds the reader; true when something
    // was read.
    bool readChannel(Channel channel, qint64 p_llLimit);
    // Reads what the channel holds at the program's end, and no more.
    bool readLeftOver(Channel channel);
    // Drops the standard output already handed out from the buffer, once
    // that is worth moving the rest.
    void dropReadOutput();
    // Sends what waits to be written; false when the input was closed.
    bool writeInput();
    // Reaps the ended program after reading what it left, then reports.
    void processEnded();
    // One wait, at most p_iTimeoutMs, on the program's pipes and end:
    // handles what is ready.
    void waitOnce(int p_iTimeoutMs, bool* p_pbRead, bool* p_pbEnded);
    // Waits on the program until p_kDone(read output, ended) holds, the
    // program is not running or the time is up (error() Timedout).
    bool waitUntil(int p_iTimeoutMs, const std::function<bool(bool, bool)>& p_kDone);
    void closeFd(int& fd);
    void closePipes();
    void closeRedirections();

    QString m_sProgram;
    QStringList m_kArguments;
    QProcess::ProcessChannelMode m_eChannelMode = QProcess::SeparateChannels;
    QString m_sWorkingDirectory;
    QProcessEnvironment m_kEnvironment;

    QProcess::ProcessState m_eState = QProcess::NotRunning;
    QProcess::ProcessError m_eError = QProcess::UnknownError;
    int m_iExitCode = 0;
    QProcess::ExitStatus m_eExitStatus = QProcess::NormalExit;
    qint64 m_llGroupId = 0;
    // The start that start() found waits to be reported (started() or
    // errorOccurred()); the error text of a failed start, empty otherwise.
    bool m_bStartPending = false;
    QString m_sStartError;

    int m_iInputFd = -1;
    int m_iOutputFd = -1;
    int m_iErrorFd = -1;
    int m_iPidFd = -1;
    // The ends of a pipe between two programs, kept until the start.
    int m_iOutputRedirectFd = -1;
    int m_iInputRedirectFd = -1;
    QSocketNotifier* m_pkInputNotifier = nullptr;
    QSocketNotifier* m_pkOutputNotifier = nullptr;
    QSocketNotifier* m_pkErrorNotifier = nullptr;
    QSocketNotifier* m_pkEndNotifier = nullptr;

    // Standard output; its first m_iOutputRead bytes were handed out already.
    QByteArray m_kOutput;
    int m_iOutputRead = 0;
    QByteArray m_kError;
    QByteArray m_kInput;
    bool m_bCloseInputWhenWritten = false;
    std::function<bool()> m_fWaitLook;
    int m_iWaitLookMs = 0;
};
