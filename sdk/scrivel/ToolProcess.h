// The child process of an outside tool (adb, fastboot, a flash file's
// program, a scanner's probe, 7z, ping). Its program runs in a process group
// of its own and dies with this program: the kernel kills it when the thread
// that started it ends (the death signal), so a crash of ours leaves no tool
// behind. killGroup() ends the program together with everything it started
// (the real tool behind a wrapper script) and returns once no live process of
// the group is left.
//
// It lives in the logging library because that is the one shared library
// below every part that starts tools (the device discovery library's
// scanners, and the application's utilities, engine, commands and console
// driver, which may not reach each other), and because what it keeps must
// exist once per process: the table of running groups that an emergency exit
// kills, and the hook that gives every forked copy the death signal before it
// waits for anything.
#pragma once

#include "scrivel_export.h"

#include <QProcess>

class SCRIVEL_EXPORT ToolProcess : public QProcess
{
public:
    // How long a killed group is given to end, the program reaped included.
    static const int kDefaultEndWaitMs = 5000;

    explicit ToolProcess(QObject* parent = nullptr);
    // A program still running is killed with its group first.
    ~ToolProcess() override;

    // As QProcess::close(), with a program that still runs killed together
    // with its group.
    void close() override;

    // The program's process id, which is also its group's id, from the start
    // on and after its end; 0 before a start or when it could not start.
    qint64 groupId();

    // Kills the program and its whole group, reaps the program and waits,
    // p_iTimeoutMs in all, until no live process of the group is left. True
    // when none is left. Nothing to do for a program that never started.
    bool killGroup(int p_iTimeoutMs = kDefaultEndWaitMs);

    // Ends a process of this thread when it still runs (a time-out): a
    // ToolProcess with its group (killGroup()), any other by killing its
    // program. A program that ended by itself is left as it is, and so is
    // what it left running on purpose (a server it started). True when the
    // program is not running any more.
    static bool end(QProcess& p_kProcess, int p_iTimeoutMs = kDefaultEndWaitMs);
    // killGroup() for a process of this thread whose group id is known (any
    // QProcess: one without a group of its own only loses its program).
    static bool endGroup(QProcess& p_kProcess, qint64 p_llGroupId, int p_iTimeoutMs = kDefaultEndWaitMs);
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

protected:
    // In the child, before the program is executed: a group of its own, the
    // death signal, no blocked signals.
    void setupChildProcess() override;

private:
    void onStarted();
    void onEnded();

    qint64 m_llGroupId = 0;
    // The process that made this object: the child checks that its parent is
    // still this one after arming the death signal.
    qint64 m_llParentPid = 0;
};
