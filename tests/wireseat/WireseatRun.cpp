/*
 * Builds a sandbox for one wireseat test and runs the program inside it. The constructor makes
 * home, rules, work and log folders under a temporary root and fills an environment that points at
 * them. setEnv and writeWorkFile change that state before run, which starts the program with the
 * environment in the work folder. After a run, udevadmCalls reads the fake udevadm's log and files
 * snapshots the sandbox, leaving out the files writeWorkFile recorded.
 */
#include "WireseatRun.h"

#include "TestUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <linux/capability.h>
#include <sys/prctl.h>

namespace {

// A process whose child gives up the power to override file modes before it
// starts the program: root would otherwise read unreadable files and write
// into read-only folders.
class RestrictedProcess : public QProcess
{
public:
    explicit RestrictedProcess(bool withoutDacOverride)
        : m_withoutDacOverride(withoutDacOverride)
    {
    }

protected:
    // Runs in the forked child before the program is executed, so the capability drop affects only
    // wireseat and never the test process.
    void setupChildProcess() override
    {
        if (m_withoutDacOverride) {
            // Fails without privileges, where the file modes hold anyway.
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
    }

private:
    bool m_withoutDacOverride;
};

} // namespace

WireseatRun::WireseatRun(const QString& sysfsTree)
    : m_root(QDir::tempPath() + QStringLiteral("/wireseat-test-XXXXXX"))
{
    QDir root(m_root.path());
    root.mkpath(QStringLiteral("home"));
    root.mkpath(QStringLiteral("rules"));
    root.mkpath(QStringLiteral("work"));
    root.mkpath(QStringLiteral("log"));
    m_environment.insert(QStringLiteral("HOME"), homePath());
    m_environment.insert(QStringLiteral("WDI_UDEV_RULES_DIR"), rulesPath());
    // PATH holds only this one folder, so any command wireseat looks up by name must come from the
    // fake udevadm fixture.
    m_environment.insert(QStringLiteral("PATH"), fakeUdevadmDir());
    m_environment.insert(QStringLiteral("FAKE_UDEVADM_LOG"), udevadmLogPath());
    m_environment.insert(QStringLiteral("PROBIX_SYSFS_ROOT"), vqtest::fixture(sysfsTree));
}

void WireseatRun::setEnv(const QString& name, const QString& value)
{
    // A null QString removes the variable, while an empty but non-null string sets it to an empty
    // value.
    if (value.isNull()) {
        m_environment.remove(name);
    } else {
        m_environment.insert(name, value);
    }
}

bool WireseatRun::writeWorkFile(const QString& name, const QByteArray& content)
{
    QFile file(workPath() + QLatin1Char('/') + name);
    // After a short write the file stays on disk but is not recorded, so files() will list it.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    // Stored with the work/ prefix because files() compares against paths relative to the sandbox
    // root.
    m_workFiles.append(QStringLiteral("work/") + name);
    return true;
}

WireseatRun::Result WireseatRun::run(const QStringList& arguments, bool withoutDacOverride) const
{
    RestrictedProcess process(withoutDacOverride);
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(workPath());
    process.start(program(), arguments);
    Result result;
    if (!process.waitForStarted(vqtest::kHangGuardMs)) {
        result.err = QStringLiteral("cannot start ") + program();
        return result;
    }
    if (!process.waitForFinished(vqtest::kHangGuardMs)) {
        // On a hang the program is killed and reaped; out stays empty and exitCode keeps its
        // default of -1.
        process.kill();
        process.waitForFinished(5000);
        result.err = QStringLiteral("wireseat did not end");
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // A crash is reported as -1. A normal exit with code 255 stays 255, so the two cases remain
    // distinguishable.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QStringList WireseatRun::udevadmCalls() const
{
    QFile log(udevadmLogPath());
    if (!log.open(QIODevice::ReadOnly)) {
        // With no log, the fake udevadm was never called, so the result is an empty list.
        return QStringList();
    }
    // SkipEmptyParts drops the empty piece after the final newline, so each entry is one recorded
    // call.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QMap<QString, QByteArray> WireseatRun::files() const
{
    QMap<QString, QByteArray> result;
    const QDir root(m_root.path());
    // Hidden and System include dotfiles and special files. Folders themselves are never listed,
    // and the udevadm log is included.
    QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (m_workFiles.contains(relative)) {
            continue;
        }
        QFile file(path);
        // A file that cannot be opened is still listed with a marker, so its presence can be
        // checked.
        result.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return result;
}

QString WireseatRun::fakeUdevadmDir()
{
    return vqtest::fixture(QStringLiteral("wireseat/fake-udevadm"));
}

QString WireseatRun::program()
{
    return vqtest::binDir() + QStringLiteral("/wireseat");
}
