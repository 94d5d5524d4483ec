// Helpers of the download-command tests: the settings the firmware-download
// command reads, restored afterwards; a control file for the stand-in
// download library with its journal of calls; devices in the SoC's download
// mode and devices with USB ids.
#pragma once

#include "CommandsTestSupport.h"

#include <FMConst.h>

#include <QFile>
#include <QTemporaryDir>

namespace commandstest {

// The download settings of one test, restored when it ends.
class DownloadSettings
{
public:
    explicit DownloadSettings(bool onDemand, bool solo = false, bool forceGpFlag = false,
                              const QString& userGpFlag = QStringLiteral("USERGP"))
        : m_onDemand(FMConst::ON_DEMAND_FLASH)
        , m_solo(FMConst::USE_TRELK_SOLO)
        , m_forceGpFlag(FMConst::FORCE_GP_FLAG)
        , m_userGpFlag(FMConst::USER_GP_FLAG)
    {
        FMConst::ON_DEMAND_FLASH = onDemand;
        FMConst::USE_TRELK_SOLO = solo;
        FMConst::FORCE_GP_FLAG = forceGpFlag;
        FMConst::USER_GP_FLAG = userGpFlag;
    }
    ~DownloadSettings()
    {
        FMConst::ON_DEMAND_FLASH = m_onDemand;
        FMConst::USE_TRELK_SOLO = m_solo;
        FMConst::FORCE_GP_FLAG = m_forceGpFlag;
        FMConst::USER_GP_FLAG = m_userGpFlag;
    }
    DownloadSettings(const DownloadSettings&) = delete;
    DownloadSettings& operator=(const DownloadSettings&) = delete;

private:
    bool m_onDemand;
    bool m_solo;
    bool m_forceGpFlag;
    QString m_userGpFlag;
};

// A control file of the stand-in download library, named by
// TRELKDLDR_CONTROL in this process (and so in its children) while the
// object lives; it always keeps a journal of the library's calls.
class TrelkScript
{
public:
    explicit TrelkScript(const QByteArray& lines)
        : m_wasSet(qEnvironmentVariableIsSet("TRELKDLDR_CONTROL"))
        , m_old(qgetenv("TRELKDLDR_CONTROL"))
    {
        m_journal = m_dir.filePath(QStringLiteral("journal"));
        const QString control = m_dir.filePath(QStringLiteral("control"));
        QFile file(control);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("journal=" + QFile::encodeName(m_journal) + "\n" + lines);
        file.close();
        qputenv("TRELKDLDR_CONTROL", QFile::encodeName(control));
    }
    ~TrelkScript()
    {
        if (m_wasSet) {
            qputenv("TRELKDLDR_CONTROL", m_old);
        } else {
            qunsetenv("TRELKDLDR_CONTROL");
        }
    }
    TrelkScript(const TrelkScript&) = delete;
    TrelkScript& operator=(const TrelkScript&) = delete;

    // The library's calls so far, one a line.
    QStringList journal() const
    {
        QFile file(m_journal);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // A folder that lives as long as the script.
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_journal;
    bool m_wasSet;
    QByteArray m_old;
};

// A flash device seen in the SoC's firmware download mode with the serial
// (its SoC serial), on the USB port of the tests.
inline FlashDevice2Ptr socDevice(const QString& serial)
{
    return device(serial, DnxFw);
}

// A connected flash device with USB ids.
inline FlashDevice2Ptr usbIdDevice(const QString& serial, quint16 vendorId, quint16 productId,
                                   const PortNumber& port = usbPort())
{
    DummyDevice data;
    data.platform = CorvaneAndroid;
    data.port = port;
    data.state = Pos;
    data.serial = serial;
    data.vendorId = vendorId;
    data.productId = productId;
    data.connected = true;
    FlashDevice2Ptr result(new FlashDevice2(data, nullptr));
    result->setFlashState(FlashDevice2::Flashing);
    return result;
}

// The progress a runner reports, as done/total texts.
class ProgressRecorder
{
public:
    explicit ProgressRecorder(FlashRunner& runner)
    {
        // The command's progress then reads directly as done/total.
        runner.setConfigurationProgression(0, 1);
        m_connection = QObject::connect(
            &runner, &FlashRunner::progressionChanged, &runner,
            [this](uint64_t done, uint64_t total) {
                QMutexLocker locker(&m_mutex);
                m_values << QString::number(done) + QLatin1Char('/') + QString::number(total);
            },
            Qt::DirectConnection);
        m_infoConnection = QObject::connect(
            &runner, &FlashRunner::progressionInfoChanged, &runner,
            [this](QString info) {
                QMutexLocker locker(&m_mutex);
                m_infos << info;
            },
            Qt::DirectConnection);
    }
    ~ProgressRecorder()
    {
        QObject::disconnect(m_connection);
        QObject::disconnect(m_infoConnection);
    }
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    QStringList values() const
    {
        QMutexLocker locker(&m_mutex);
        return m_values;
    }
    QStringList infos() const
    {
        QMutexLocker locker(&m_mutex);
        return m_infos;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_values.clear();
        m_infos.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_values;
    QStringList m_infos;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_infoConnection;
};

} // namespace commandstest
