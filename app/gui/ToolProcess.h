// The process of a long-running outside tool started by a dialog (an adb
// backup, restore, pull or push). The tool runs in a process group of its own
// and is told to die with the program, so stopping it also stops whatever it
// started. An optional run-time limit stops it when it runs too long.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

class ToolProcess : public QProcess
{
    Q_OBJECT
public:
    explicit ToolProcess(QObject* p_pkParent = nullptr);
    // Stops a tool still running and waits for it.
    ~ToolProcess() override;

    // Stops the tool p_iLimitMs after it has started (0 or less: no limit);
    // set before starting it.
    void setTimeLimit(qint64 p_iLimitMs);
    // Whether the limit stopped the tool.
    bool timedOut() const { return m_bTimedOut; }

    // Kills the tool's whole process group; nothing when it does not run.
    void stop();

    // The command line as logged: the program and every argument, each in
    // double quotes, separated by one blank.
    static QString commandLine(const QString& p_sProgram, const QStringList& p_kArgs);

    // Whether the tool started, then ran to its end by itself with exit code 0.
    bool succeeded() const;

protected:
    void setupChildProcess() override;

private:
    void onStarted();

    QTimer m_kLimit;
    qint64 m_iLimitMs = 0;
    bool m_bTimedOut = false;
    bool m_bFinished = false;
};
