// Runs the built wireseat program in a sandbox of its own: a temporary folder
// holding the HOME, the udev rules folder, the working folder and the log of
// the fake udevadm, with an environment made only of what the run needs.
#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class WireseatRun
{
public:
    struct Result
    {
        QString out;
        QString err;
        int exitCode = -1;
    };

    // The environment starts with HOME, the rules folder, PATH holding only
    // the fake udevadm, and PROBIX_SYSFS_ROOT at the fixture tree.
    explicit WireseatRun(const QString& sysfsTree = QStringLiteral("sysfs-wireseat"));

    bool isValid() const { return m_root.isValid(); }

    // Sets or, with a null value, removes a variable of the program's
    // environment.
    void setEnv(const QString& name, const QString& value);

    // Writes a file into the working folder; false when that fails.
    bool writeWorkFile(const QString& name, const QByteArray& content);

    // Runs wireseat with the arguments in the working folder. With
    // withoutDacOverride the program runs without the power to read or write
    // where the file modes forbid it, even as root.
    Result run(const QStringList& arguments, bool withoutDacOverride = false) const;

    QString rootPath() const { return m_root.path(); }
    QString homePath() const { return m_root.path() + QStringLiteral("/home"); }
    QString rulesPath() const { return m_root.path() + QStringLiteral("/rules"); }
    QString workPath() const { return m_root.path() + QStringLiteral("/work"); }
    QString udevadmLogPath() const { return m_root.path() + QStringLiteral("/log/udevadm.log"); }

    // The lines the fake udevadm recorded, one call each.
    QStringList udevadmCalls() const;

    // Every file under the sandbox (hidden ones too), by path relative to it,
    // with its content; the working files written before the run are left out.
    QMap<QString, QByteArray> files() const;

    static QString fakeUdevadmDir();
    static QString program();

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    QStringList m_workFiles;
};
