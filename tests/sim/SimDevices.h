// Simulated devices for tests: Android devices, SoCs in download mode, DFU
// devices and J-Link probes.
//
// A SimDevices object owns one simulation: a state folder in a temporary
// folder, read and changed by the stand-in tools of tests/sim/bin (adb,
// fastboot, dfu-util, JLinkExe), by the download library's simulated
// downloads and by its own helper commands (vqsim). Its fixture sysfs tree,
// the folder "sys" in it, is what the USB enumeration reads when
// PROBIX_SYSFS_ROOT names that folder (it stands for /sys).
// tests/sim/README.md describes the folder and the tools.
//
//     vqtest::SimDevices sim;
//     ASSERT_TRUE(sim.add("0123ABCD", "device"));
//     sim.exportEnvironment();            // in-process code sees the simulation
//     ... run the code under test with sim.adbPath() / sim.fastbootPath() ...
//     EXPECT_EQ(sim.commandLog("0123ABCD").last(), "adb -s 0123ABCD reboot bootloader");
#pragma once

#include "TestUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace vqtest {

class SimDevices
{
public:
    // Creates and initialises an empty simulation (no device, adb server not running).
    SimDevices()
        : m_dir(QDir::tempPath() + QStringLiteral("/vq-sim-XXXXXX"))
    {
        m_valid = m_dir.isValid() && vqsim({ QStringLiteral("init") });
    }

    // Ends the reboots still pending, so no background job outlives the
    // simulation, and restores the environment exportEnvironment changed.
    ~SimDevices()
    {
        if (m_valid) {
            vqsim({ QStringLiteral("stop") });
        }
        for (const SavedVariable& saved : m_savedEnvironment) {
            if (saved.wasSet) {
                qputenv(saved.name.constData(), saved.value);
            } else {
                qunsetenv(saved.name.constData());
            }
        }
    }

    SimDevices(const SimDevices&) = delete;
    SimDevices& operator=(const SimDevices&) = delete;

    bool isValid() const { return m_valid; }

    // The state folder (VQ_SIM_DIR).
    QString dir() const { return m_dir.path(); }
    // The simulation's stand-in for /sys (PROBIX_SYSFS_ROOT).
    QString sysfsRoot() const { return dir() + QStringLiteral("/sys"); }

    static QString binDir() { return simDir() + QStringLiteral("/bin"); }
    static QString adbPath() { return binDir() + QStringLiteral("/adb"); }
    static QString fastbootPath() { return binDir() + QStringLiteral("/fastboot"); }
    static QString dfuUtilPath() { return binDir() + QStringLiteral("/dfu-util"); }
    static QString jlinkPath() { return binDir() + QStringLiteral("/JLinkExe"); }

    // This process's environment with the simulation's tools first on PATH,
    // VQ_SIM_DIR and PROBIX_SYSFS_ROOT set.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString path = env.value(QStringLiteral("PATH"));
        env.insert(QStringLiteral("PATH"), path.isEmpty() ? binDir() : binDir() + QLatin1Char(':') + path);
        env.insert(QStringLiteral("VQ_SIM_DIR"), dir());
        env.insert(QStringLiteral("PROBIX_SYSFS_ROOT"), sysfsRoot());
        return env;
    }

    // Sets PATH, VQ_SIM_DIR and PROBIX_SYSFS_ROOT in this process, for code
    // under test that runs in-process, until this object is destroyed. Stop
    // the threads of that code before the object goes.
    void exportEnvironment()
    {
        const QProcessEnvironment env = environment();
        for (const char* name : { "PATH", "VQ_SIM_DIR", "PROBIX_SYSFS_ROOT" }) {
            const bool saved
                = std::any_of(m_savedEnvironment.begin(), m_savedEnvironment.end(),
                              [name](const SavedVariable& variable) { return variable.name == name; });
            if (!saved) {
                m_savedEnvironment.push_back(
                    { QByteArray(name), qgetenv(name), qEnvironmentVariableIsSet(name) });
            }
            qputenv(name, QFile::encodeName(env.value(QString::fromLatin1(name))));
        }
    }

    // How long a stand-in tool or vqsim may take: a hang guard only, far
    // beyond what one takes even on a busy machine.
    static constexpr int kToolTimeoutMs = 120000;

    // Runs a program in the simulation's environment and returns its exit
    // code, -1 when it did not start or did not end within the time-out (it
    // is then killed), -2 when it crashed. The output of both channels goes
    // to *output.
    int run(const QString& program, const QStringList& args, QString* output = nullptr,
            int timeoutMs = kToolTimeoutMs, const QString& workingDirectory = QString()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        if (!workingDirectory.isEmpty()) {
            process.setWorkingDirectory(workingDirectory);
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
        if (!finished && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(timeoutMs);
        }
        if (output) {
            *output = QString::fromLocal8Bit(process.readAll());
        }
        if (!finished) {
            return -1;
        }
        return process.exitStatus() == QProcess::CrashExit ? -2 : process.exitCode();
    }

    // A stand-in tool ("adb", "fastboot", "dfu-util", "JLinkExe") with the
    // given arguments, in the given working folder or in this process's.
    int tool(const QString& name, const QStringList& args, QString* output = nullptr,
             const QString& workingDirectory = QString()) const
    {
        return run(binDir() + QLatin1Char('/') + name, args, output, kToolTimeoutMs, workingDirectory);
    }

    // One helper command (see the head of tests/sim/bin/vqsim); true when it succeeded.
    bool vqsim(const QStringList& args, QString* output = nullptr) const
    {
        return run(binDir() + QStringLiteral("/vqsim"), args, output) == 0;
    }

    // Adds a plugged device in a mode ("device", "recovery", "sideload",
    // "unauthorized", "offline", "fastboot", "dnx", "soc", "dfu", "jlink");
    // extra takes
    // Android properties as "name=value", "--node", "B-P" and "--usb",
    // "mode=vid:pid".
    bool add(const QString& serial, const QString& mode = QStringLiteral("device"),
             const QStringList& extra = {}) const
    {
        return vqsim(QStringList { QStringLiteral("add"), serial, mode } + extra);
    }

    bool remove(const QString& serial) const { return vqsim({ QStringLiteral("remove"), serial }); }
    bool plug(const QString& serial) const { return vqsim({ QStringLiteral("plug"), serial }); }
    bool unplug(const QString& serial) const { return vqsim({ QStringLiteral("unplug"), serial }); }
    bool setState(const QString& serial, const QString& mode) const
    {
        return vqsim({ QStringLiteral("set-state"), serial, mode });
    }
    // An Android property in every mode, or with a mode only in that mode.
    bool setProp(const QString& serial, const QString& name, const QString& value,
                 const QString& mode = QString()) const
    {
        QStringList args { QStringLiteral("set-prop"), serial, name, value };
        if (!mode.isEmpty()) {
            args << mode;
        }
        return vqsim(args);
    }
    bool setVar(const QString& serial, const QString& name, const QString& value) const
    {
        return vqsim({ QStringLiteral("set-var"), serial, name, value });
    }
    // A file of the device that "adb shell cat" reads, e.g. "/sys/spid/vendor_id".
    bool setFile(const QString& serial, const QString& path, const QString& content) const
    {
        return vqsim({ QStringLiteral("set-file"), serial, path, content });
    }
    bool setOem(const QString& serial, const QString& command, const QString& reply) const
    {
        return vqsim({ QStringLiteral("set-oem"), serial, command, reply });
    }
    // "adb shell" with this command line (split at white space, as the
    // device's shell splits it) prints the reply exactly as given and exits
    // with the exit code.
    bool setShellReply(const QString& serial, const QString& command, const QString& reply,
                       int exitCode = 0) const
    {
        return vqsim({ QStringLiteral("shell-reply"), serial, command, reply, QString::number(exitCode) });
    }
    // What the device's adbd answers to "adb root" instead of its own answer.
    bool setRootReply(const QString& serial, const QString& reply) const
    {
        return vqsim({ QStringLiteral("set"), serial, QStringLiteral("root_reply"), reply });
    }
    bool setBattery(const QString& serial, int level) const
    {
        return vqsim({ QStringLiteral("set"), serial, QStringLiteral("battery"), QString::number(level) });
    }
    // How long a reboot takes before the device is back in its new mode.
    bool setRebootDelay(const QString& serial, int ms) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("reboot_delay_ms"), QString::number(ms) });
    }
    // A rebooting device, once off the bus, stays away until
    // setRebootDelay() is called again (60 s at the most), and then comes
    // back at once in its new mode.
    bool holdRebootReturn(const QString& serial) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("reboot_delay_ms"), QStringLiteral("hold") });
    }
    // The download library's downloads to the device fail with this code
    // (decimal or 0x-hexadecimal) and text.
    bool setDownloadFailure(const QString& serial, const QString& code, const QString& text) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("dldr_fail"), code + QLatin1Char(':') + text });
    }
    // A download of the download library to the device takes this long to
    // write before the device reboots; 0 ends a hold.
    bool setDownloadDelay(const QString& serial, int ms) const
    {
        return vqsim({ QStringLiteral("set"), serial, QStringLiteral("dldr_delay_ms"), QString::number(ms) });
    }
    // A download to the device stays under way until setDownloadDelay() is
    // called again (60 s at the most); downloadPid() names its process.
    bool holdDownload(const QString& serial) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("dldr_delay_ms"), QStringLiteral("hold") });
    }
    // The process writing a delayed or held download to the device (that of
    // the last one when it was killed); 0 before any.
    qint64 downloadPid(const QString& serial) const
    {
        bool ok = false;
        const qint64 pid = readFile(deviceFile(serial, "dldr_pid")).trimmed().toLongLong(&ok);
        return ok ? pid : 0;
    }
    // dfu-util's downloads to the device break off at this percentage.
    bool setDfuFailPercent(const QString& serial, int percent) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("fail_percent"), QString::number(percent) });
    }
    // How long a rebooting device stays on the bus (adb lists it offline)
    // before it leaves it; the reboot delay counts from then.
    bool setRebootLinger(const QString& serial, int ms) const
    {
        return vqsim(
            { QStringLiteral("set"), serial, QStringLiteral("reboot_linger_ms"), QString::number(ms) });
    }
    // How long adb or fastboot waits before it answers a command (its first
    // word, "devices" for the listing), as a loaded machine slows it down;
    // 0 ends the delay.
    bool setToolDelay(const QString& tool, const QString& command, int ms) const
    {
        return vqsim({ QStringLiteral("tool-delay"), tool, command, QString::number(ms) });
    }
    // adb or fastboot holds its answer to the command back until
    // setToolDelay() is called for it again (60 s at the most).
    bool holdToolAnswer(const QString& tool, const QString& command) const
    {
        return vqsim({ QStringLiteral("tool-delay"), tool, command, QStringLiteral("hold") });
    }
    // The speed ("480", "5000", ...) a device runs at, in every mode or only
    // in the given one. A SuperSpeed device sits on the SuperSpeed half of
    // its socket, a slower one on the USB 2 half.
    bool setUsbSpeed(const QString& serial, const QString& speed, const QString& mode = QString()) const
    {
        return vqsim({ QStringLiteral("set-usb"), serial,
                       mode.isEmpty() ? QStringLiteral("speed") : QStringLiteral("speed@") + mode, speed });
    }
    // Root hub usb<superSpeedBus> becomes the SuperSpeed half of USB 2 root
    // hub usb<highSpeedBus>; their ports are peers.
    bool addSuperSpeedHub(int superSpeedBus, int highSpeedBus) const
    {
        return vqsim({ QStringLiteral("superspeed-hub"), QString::number(superSpeedBus),
                       QString::number(highSpeedBus) });
    }
    // The ids ("vid:pid", lower-case hexadecimal) a device shows in a mode.
    bool setUsbIds(const QString& serial, const QString& mode, const QString& ids) const
    {
        return vqsim({ QStringLiteral("set-usb"), serial, mode, ids });
    }
    // How long the stand-ins wait for a device that is not there.
    bool setWaitLimit(int ms) const
    {
        return writeFile(dir() + QStringLiteral("/wait_ms"), QString::number(ms));
    }

    // The device's mode; empty for an unknown device.
    QString state(const QString& serial) const { return readFile(deviceFile(serial, "state")).trimmed(); }

    // The device's node name (e.g. "1-2"): the one it has while plugged
    // (the other half of its socket, when its speed puts it there), else the
    // one it was given.
    QString node(const QString& serial) const
    {
        const QString plugged = readFile(deviceFile(serial, "plugged_node")).trimmed();
        if (!plugged.isEmpty()) {
            return plugged;
        }
        const QStringList lines = readFile(deviceFile(serial, "usb")).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("node="))) {
                return line.mid(5);
            }
        }
        return QString();
    }

    // The device's folder in the fixture sysfs tree.
    QString nodePath(const QString& serial) const
    {
        return sysfsRoot() + QStringLiteral("/bus/usb/devices/") + node(serial);
    }

    bool isPlugged(const QString& serial) const
    {
        return !node(serial).isEmpty() && QFileInfo::exists(nodePath(serial));
    }

    // One attribute of the device's node (e.g. "idProduct"), without its line
    // break; null while the device is unplugged.
    QString nodeAttribute(const QString& serial, const QString& name) const
    {
        if (!isPlugged(serial)) {
            return QString();
        }
        return readFile(nodePath(serial) + QLatin1Char('/') + name).trimmed();
    }

    // Every command the device received, one command line each.
    QStringList commandLog(const QString& serial) const { return lines(deviceFile(serial, "log")); }

    // Every call of a stand-in tool, one command line each.
    QStringList toolLog() const { return lines(dir() + QStringLiteral("/log")); }

    // What reached the device's storage, one record each: fastboot's
    // "partition<TAB>file<TAB>size" (file "erased" for an erase), dfu-util's
    // "alt<TAB>file<TAB>size", JLinkExe's "address<TAB>file<TAB>size"
    // (address "-" when none was given); files are absolute.
    QStringList flashed(const QString& serial) const { return lines(deviceFile(serial, "flashed")); }

    // The SHA-256 digest (hex) of what fastboot last wrote to the partition;
    // empty when nothing was written or it was erased since.
    QString partitionDigest(const QString& serial, const QString& partition) const
    {
        return readFile(dir() + QStringLiteral("/devices/") + serial + QStringLiteral("/partitions/")
                        + partition)
            .trimmed();
    }

    // Whether the simulated adb server is running.
    bool adbServerRunning() const { return QFileInfo::exists(dir() + QStringLiteral("/adb_server")); }

private:
    QString deviceFile(const QString& serial, const char* name) const
    {
        return dir() + QStringLiteral("/devices/") + serial + QLatin1Char('/') + QLatin1String(name);
    }

    static QString readFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }

    static bool writeFile(const QString& path, const QString& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }

    static QStringList lines(const QString& path)
    {
        QString text = readFile(path);
        if (text.endsWith(QLatin1Char('\n'))) {
            text.chop(1);
        }
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    struct SavedVariable
    {
        QByteArray name;
        QByteArray value;
        bool wasSet;
    };

    QTemporaryDir m_dir;
    bool m_valid = false;
    // The variables exportEnvironment changed, as they were before.
    std::vector<SavedVariable> m_savedEnvironment;
};

// A control file of the stand-in download library (its path goes into
// TRELKDLDR_CONTROL) that writes each call of the library into a journal and
// holds every download in a step that reports nothing until release(); the
// destructor releases them too, so no download outlives the test held.
// Further control lines (status_thread=1) may be given; with held false the
// downloads are not held.
class HeldDownloadControl
{
public:
    explicit HeldDownloadControl(bool held = true, const QByteArray& more = QByteArray())
    {
        m_valid = m_dir.isValid() && write(holdPath(), held ? "hold\n" : "go\n")
            && write(path(),
                     "journal=" + QFile::encodeName(m_dir.filePath(QStringLiteral("journal")))
                         + "\nhold=" + QFile::encodeName(holdPath()) + "\n" + more);
    }
    ~HeldDownloadControl() { release(); }
    HeldDownloadControl(const HeldDownloadControl&) = delete;
    HeldDownloadControl& operator=(const HeldDownloadControl&) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.filePath(QStringLiteral("control")); }
    // How many times the journal names the library's call.
    int calls(const QByteArray& name) const
    {
        QFile journal(m_dir.filePath(QStringLiteral("journal")));
        return journal.open(QIODevice::ReadOnly) ? journal.readAll().count(name) : 0;
    }
    // The held downloads go on.
    bool release() const { return write(holdPath(), "go\n"); }
    // The downloads that come from now on are held.
    bool hold() const { return write(holdPath(), "hold\n"); }

private:
    QString holdPath() const { return m_dir.filePath(QStringLiteral("hold")); }
    static bool write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace vqtest
