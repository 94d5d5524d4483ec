// The package check of scripts/common.sh, run with stand-ins for dpkg-query,
// apt-get, sudo and id (tests/fixtures/scripts/package-check-standins) as a
// user who is not root: a machine that has every package installs nothing,
// and one that lacks a package installs exactly that one through sudo.

#include "TestUtils.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Checked
{
    int code = -1;
    QString output;
    // The command lines the stand-ins of sudo and apt-get received.
    QStringList calls;
};

// Sources scripts/common.sh and runs vq_install_packages on a machine that
// has every package the script lists but p_sMissing (none when empty).
Checked checkPackages(const QString& p_sMissing)
{
    Checked checked;
    QTemporaryDir state;
    if (!state.isValid()) {
        return checked;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VQ_STANDIN_STATE"), state.path());
    env.insert(QStringLiteral("PATH"),
               vqtest::fixture(QStringLiteral("scripts/package-check-standins")) + QLatin1Char(':')
                   + env.value(QStringLiteral("PATH")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"),
                  { QStringLiteral("-c"),
                    QStringLiteral("set -e\n"
                                   "source \"$1/scripts/common.sh\"\n"
                                   "printf '%s\\n' \"${VQ_PACKAGES[@]}\" | { grep -vxF -e \"$2\" || true; } "
                                   ">\"$VQ_STANDIN_STATE/installed\"\n"
                                   "vq_install_packages\n"),
                    QStringLiteral("check"), QStringLiteral(VQ_PROJECT_SOURCE_DIR), p_sMissing });
    if (!process.waitForStarted(vqtest::kHangGuardMs) || !process.waitForFinished(vqtest::kHangGuardMs)) {
        process.kill();
        process.waitForFinished(vqtest::kHangGuardMs);
        return checked;
    }
    checked.output = QString::fromLocal8Bit(process.readAll());
    checked.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    QFile calls(state.filePath(QStringLiteral("calls")));
    if (calls.open(QIODevice::ReadOnly)) {
        checked.calls = QString::fromLocal8Bit(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return checked;
}

} // namespace

TEST(PackageCheckTest, InstallsExactlyWhatIsMissing)
{
    struct Case
    {
        const char* name;
        QString missing;
        QStringList calls;
    };
    const QString install = QStringLiteral("install -y -qq --no-install-recommends ");
    const std::vector<Case> cases = {
        { "every package there", QString(), {} },
        { "one package missing",
          QStringLiteral("dfu-util"),
          { "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq", "apt-get update -qq",
            "sudo env DEBIAN_FRONTEND=noninteractive apt-get " + install + "dfu-util",
            "apt-get " + install + "dfu-util" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = checkPackages(c.missing);
        EXPECT_EQ(checked.code, 0) << checked.output.toStdString();
        EXPECT_EQ(checked.calls.join(QLatin1Char('\n')).toStdString(),
                  c.calls.join(QLatin1Char('\n')).toStdString())
            << checked.output.toStdString();
    }
}
