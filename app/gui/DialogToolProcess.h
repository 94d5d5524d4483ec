// The process of a long-running outside tool started by a dialog (an adb
// backup, restore, pull or push): a tool process (its own process group, dying
// with the program) that a dialog can stop at once from its Cancel button, and
// that an optional run-time limit stops when it runs too long.
#pragma once

#include <ToolProcess.h>

#include <QString>
#include <QStringList>
#include <QTimer>

class DialogToolProcess : public ToolProcess
{
    Q_OBJECT
public:
    explicit DialogToolProcess(QObject* p_pkParent = nullptr);

    // Stops the tool p_iLimitMs after it has started (0 or less: no limit);
    // set before starting it.
    void setTimeLimit(qint64 p_iLimitMs);
    // Whether the limit stopped the tool.
    bool timedOut() const { return m_bTimedOut; }

    // Kills the tool's whole process group without waiting for it: the end
    // arrives as the process's finished signal. Nothing when it does not run.
    void stop();

    // The command line as logged: the program and every argument, each in
    // double quotes, separated by one blank.
    static QString commandLine(const QString& p_sProgram, const QStringList& p_kArgs);

    // Whether the tool started, then ran to its end by itself with exit code 0.
    bool succeeded() const;

private:
    void onToolStarted();

    QTimer m_kLimit;
    qint64 m_iLimitMs = 0;
    bool m_bTimedOut = false;
    bool m_bFinished = false;
};
