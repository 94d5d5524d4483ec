// The operator's stop of a Linux station: SIGINT (a terminal's Ctrl-C),
// SIGTERM (a service manager's stop, `kill`) and SIGHUP (the station's
// terminal closed, its ssh session dropped). The handler does nothing but
// write the signal's number into a pipe; the event loop of the thread that
// made the object reads it and emits stopRequested() once. A second SIGINT
// or SIGTERM while that stop is under way is read the same way and emitted
// as stopInsisted(), whose receiver ends the program; when that thread does
// not end it within 2 s (it is held), an alarm ends the program with 128 +
// the signal's number, after killing the process groups of the tools still
// running, and so does a third signal at once. A hang-up is no such
// insistence: it may come more than once
// (from the shell and from the kernel when the shell goes), so a SIGHUP
// during the stop changes nothing, and neither does one that comes after
// the object is gone at the end of a stopped run. A program started with
// SIGHUP ignored (nohup) keeps it ignored.
//
// One object at a time; the handlers that were installed before come back
// when it is destroyed.
#pragma once

#include <QObject>
#include <QString>

#include <signal.h>

class QSocketNotifier;

class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // False when the pipe could not be made: the signals keep their former
    // handling.
    bool isInstalled() const;

    // Called on the object's thread while that thread is held (a tool run
    // to its end): emits stopRequested() now for a stop signal that came,
    // without handling the thread's other events. Elsewhere, and when no
    // signal came, nothing.
    void takePending();

    // "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
    static QString signalName(int p_iSignal);

signals:
    // The first stop signal, on the loop of the object's thread.
    void stopRequested(int p_iSignal);
    // A second SIGINT or SIGTERM, on the loop of the object's thread, in
    // place of stopRequested() when both are read at once. The receiver ends
    // the program at once, as 128 + the signal.
    void stopInsisted(int p_iSignal);

private:
    void readSignals();

    QSocketNotifier* m_pkNotifier = nullptr;
    bool m_bInstalled = false;
    bool m_bReported = false;
    bool m_bInsistedReported = false;
    struct sigaction m_kFormerInt;
    struct sigaction m_kFormerTerm;
    struct sigaction m_kFormerAlarm;
    struct sigaction m_kFormerHup;
    bool m_bHupHandled = false;
};
