// The process's external-tool registry and the runners that start an outside
// tool by its id and wait for it: a generic one, one for adb and one for
// fastboot, the last two also addressed to one device.
//
// Every runner returns the program's exit code, or -1 when nothing ran to
// completion: no registry, no path for the tool, the program did not start
// within 5000 ms or did not finish within timeoutMs (it is then killed), or a
// device form was given a device its tool cannot address. ok, when given,
// ends true only for a normal exit with code 0. output receives the merged
// standard output and error up to the first NUL byte. verbose logs the
// command line and the output; logFailures logs failed starts, time-outs and
// crashes. process, when given, is the caller's and is used for the run.
// Programs are started with an argument list, never through a shell.
#pragma once

#include <QString>
#include <QStringList>

class Device;
class ExternalToolManager;
class ToolProcess;

class FlashUtils
{
public:
    FlashUtils() = delete;

    // The process's registry: set by start-up before the settings are loaded
    // and before any thread uses it, set back to null at exit after the
    // threads have stopped.
    static ExternalToolManager* m_pkManager;

    static int executeExternalCmd(const QString& p_sToolId, const QStringList& p_kArgs, int p_iTimeoutMs,
                                  bool p_bVerbose, bool* p_pbOk, QString& p_sOutput,
                                  ToolProcess* p_pkProcess = nullptr, bool p_bLogFailures = true);
    // The tool "adb", failures logged.
    static int executeAdbCmd(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bVerbose, bool* p_pbOk,
                             QString& p_sOutput, ToolProcess* p_pkProcess = nullptr);
    // The tool "fastboot", failures logged, with fastbootArguments(p_kArgs).
    static int executeFastbootCmd(const QStringList& p_kArgs, int p_iTimeoutMs, bool p_bVerbose, bool* p_pbOk,
                                  QString& p_sOutput, ToolProcess* p_pkProcess = nullptr);
    // What the fastboot runners run for p_kArgs: "-i" and the vendor id first
    // while the vendor id is forced, then p_kArgs.
    static QStringList fastbootArguments(const QStringList& p_kArgs);

    // adb addressed to a device in the main or charger OS: "-s" and its
    // serial (":5555" appended once for a network device). A null device runs
    // the arguments unchanged. Another state or an empty serial: -1, nothing
    // run, ok and output untouched.
    static int executeAdbCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                             bool p_bVerbose, bool* p_pbOk, QString& p_sOutput, ToolProcess* p_pkProcess);
    static int executeAdbCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                             QString& p_sOutput);
    // fastboot addressed to a device in the provisioning or test OS: "-s" and
    // its serial on USB, "-s" and "tcp:" with its address over the network,
    // nothing on any other port. A null device runs the arguments unchanged.
    // Another state or an empty serial: -1, nothing run, ok and output
    // untouched.
    static int executeFastbootCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                                  bool p_bVerbose, bool* p_pbOk, QString& p_sOutput,
                                  ToolProcess* p_pkProcess);
    static int executeFastbootCmd(const Device* p_pkDevice, const QStringList& p_kArgs, int p_iTimeoutMs,
                                  QString& p_sOutput);
};
