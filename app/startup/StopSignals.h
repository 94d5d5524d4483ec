// The operator's stop of a Linux station: SIGINT (a terminal's Ctrl-C) and
// SIGTERM (a service manager's stop, `kill`). The handler does nothing but
// write the signal's number into a pipe; the event loop of the thread that
// made the object reads it and emits stopRequested() once. A second signal
// while that stop is under way ends the program at once with 128 + the
// signal's number, after killing the process groups of the tools still
// running.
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

    // "SIGINT", "SIGTERM", or "signal N".
    static QString signalName(int p_iSignal);

signals:
    // The first stop signal, on the loop of the object's thread.
    void stopRequested(int p_iSignal);

private:
    void readSignals();

    QSocketNotifier* m_pkNotifier = nullptr;
    bool m_bInstalled = false;
    bool m_bReported = false;
    struct sigaction m_kFormerInt;
    struct sigaction m_kFormerTerm;
};
