#include "FlashLogger.h"

#include "FlashClock.h"

#include <FMConst.h>
#include <MessageHandler.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegExp>
#include <QSaveFile>

namespace {

QMutex& keywordMutex()
{
    static QMutex mutex;
    return mutex;
}

void logLine(LOGLEVEL p_eLevel, const QString& p_sText)
{
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

const QString cs_sSocSerial = QStringLiteral("soc_serial");
const QString cs_sAndroidSerial = QStringLiteral("android_serial");
const QString cs_sSerial = QStringLiteral("serial");

// The device's serials in the map; an empty one leaves its keyword alone.
void applyDevice(QMap<QString, QString>& p_kMap, const SharedPointer<FlashDevice2>& p_kDevice)
{
    if (!p_kDevice) {
        return;
    }
    const QString soc = p_kDevice->getSocSerial();
    if (!soc.isEmpty()) {
        p_kMap.insert(cs_sSocSerial, soc);
    }
    const QString android = p_kDevice->getPlatformSerial();
    if (!android.isEmpty()) {
        p_kMap.insert(cs_sAndroidSerial, android);
    }
    const QString serial = p_kDevice->getSerial();
    if (!serial.isEmpty()) {
        p_kMap.insert(cs_sSerial, serial);
    }
}

// A serial as a part of a file name: letters, digits, "-", "_" and "." stay,
// anything else (a separator above all) and a leading "." become "_", so the
// file always stays inside the log folder.
QString fileNamePart(const QString& p_sValue)
{
    QString result;
    result.reserve(p_sValue.size());
    for (const QChar c : p_sValue) {
        const ushort u = c.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        result.append(kept ? c : QLatin1Char('_'));
    }
    if (result.startsWith(QLatin1Char('.'))) {
        result[0] = QLatin1Char('_');
    }
    return result;
}

// The keywords of a flash result, by status and failed command kind.
void applyResult(QMap<QString, QString>& p_kMap, FlashTypes::FlashStatus p_eStatus,
                 FlashTypes::CommandType p_eType)
{
    QString status;
    int error = -1;
    QString reason;
    switch (p_eStatus) {
    case FlashTypes::Success:
        status = QStringLiteral("PASS");
        error = 0;
        reason = QStringLiteral("SUCCESS");
        break;
    case FlashTypes::Cancelled:
        status = QStringLiteral("FAIL");
        error = 36;
        reason = QStringLiteral("INTERRUPTED");
        break;
    case FlashTypes::Failed:
        status = QStringLiteral("FAIL");
        switch (p_eType) {
        case FlashTypes::Ifwi:
            error = 32;
            reason = QStringLiteral("FAIL_IFWI");
            break;
        case FlashTypes::Fastboot:
        case FlashTypes::Adb:
        case FlashTypes::Shell:
        case FlashTypes::Popup:
        case FlashTypes::Notifier:
        case FlashTypes::Sleep:
            error = 33;
            reason = QStringLiteral("FAIL_OS");
            break;
        case FlashTypes::Modem:
            error = 33;
            reason = QStringLiteral("FAIL_MODEM");
            break;
        case FlashTypes::DeviceEnumeration:
            error = 35;
            reason = QStringLiteral("FAIL_ENUM");
            break;
        case FlashTypes::InitialDeviceState:
            error = 34;
            reason = QStringLiteral("FAIL_STATE");
            break;
        case FlashTypes::Token:
            error = 37;
            reason = QStringLiteral("FAIL_TOKEN");
            break;
        case FlashTypes::Pellum:
            error = 38;
            reason = QStringLiteral("FAIL_PELLUM_FLASH");
            break;
        case FlashTypes::Dfu:
            error = 39;
            reason = QStringLiteral("FAIL_DFU_FLASH");
            break;
        case FlashTypes::Controller:
            error = 40;
            reason = QStringLiteral("FAIL_CONTROLLER");
            break;
        case FlashTypes::WrongDeviceType:
            error = 41;
            reason = QStringLiteral("FAIL_DEVICE_TYPE");
            break;
        case FlashTypes::Internal:
            error = 7;
            reason = QStringLiteral("FAIL_INTERNAL");
            break;
        case FlashTypes::JLink:
        default:
            break;
        }
        break;
    default:
        return;
    }
    p_kMap.insert(QStringLiteral("status"), status);
    if (error >= 0) {
        p_kMap.insert(QStringLiteral("errno"), QString::number(error));
        p_kMap.insert(QStringLiteral("reason"), reason);
    }
}

QString replaceIn(const QString& p_sText, QMap<QString, QString>& p_kMap)
{
    QRegExp keyword(QStringLiteral("\\$([_a-z0-9]+)|\\$\\{([_a-z0-9]+)\\}|\\$(\\$)"), Qt::CaseInsensitive,
                    QRegExp::RegExp2);
    QString text = p_sText;
    int position = 0;
    while ((position = keyword.indexIn(text, position)) >= 0) {
        QString name = keyword.cap(1);
        if (name.isEmpty()) {
            name = keyword.cap(2);
        }
        if (name.isEmpty()) {
            name = keyword.cap(3);
        }
        const int length = keyword.matchedLength();
        const auto found = p_kMap.constFind(name);
        if (found == p_kMap.constEnd()) {
            position += qMax(1, length);
            continue;
        }
        text.replace(position, length, found.value());
        position += found.value().size();
    }
    return text;
}

} // namespace

FlashLogger::FlashLogger()
    : QObject(nullptr)
{
}

FlashLogger::~FlashLogger() = default;

void FlashLogger::updateKeywordMap(QMap<QString, QString>& p_kMap)
{
    QMutexLocker locker(&keywordMutex());
    const QDateTime now = FlashClock::now();
    p_kMap.insert(QStringLiteral("$"), QStringLiteral("$"));
    p_kMap.insert(cs_sSocSerial, QStringLiteral("unknown_soc"));
    p_kMap.insert(cs_sAndroidSerial, QStringLiteral("unknown_android"));
    p_kMap.insert(QStringLiteral("year"), now.toString(QStringLiteral("yyyy")));
    p_kMap.insert(QStringLiteral("month"), now.toString(QStringLiteral("MM")));
    p_kMap.insert(QStringLiteral("day"), now.toString(QStringLiteral("dd")));
    p_kMap.insert(QStringLiteral("24h"), now.toString(QStringLiteral("hh")));
    p_kMap.insert(QStringLiteral("12h"), now.toString(QStringLiteral("hhap")).left(2));
    p_kMap.insert(QStringLiteral("ampm"), now.toString(QStringLiteral("AP")));
    p_kMap.insert(QStringLiteral("minute"), now.toString(QStringLiteral("mm")));
    p_kMap.insert(QStringLiteral("second"), now.toString(QStringLiteral("ss")));
    p_kMap.insert(QStringLiteral("msecond"), now.toString(QStringLiteral("zzz")));
    p_kMap.insert(QStringLiteral("timestamp"), QString::number(now.toSecsSinceEpoch()));
    p_kMap.insert(QStringLiteral("software_name"),
                  QStringLiteral("Corvane ") + QCoreApplication::applicationName());
    p_kMap.insert(QStringLiteral("software_version"), QCoreApplication::applicationVersion());
}

QString FlashLogger::replaceKeywords(const QString& p_sPattern, QMap<QString, QString>& p_kMap)
{
    return replaceIn(p_sPattern.trimmed(), p_kMap);
}

QString FlashLogger::getStrFromPattern(const QString& p_sPattern)
{
    QMap<QString, QString> map;
    updateKeywordMap(map);
    return replaceKeywords(p_sPattern, map);
}

QString FlashLogger::getStrFromPattern(const QString& p_sPattern,
                                       const SharedPointer<FlashDevice2>& p_kDevice)
{
    QMap<QString, QString> map;
    updateKeywordMap(map);
    applyDevice(map, p_kDevice);
    return replaceKeywords(p_sPattern, map);
}

void FlashLogger::logResult(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                            FlashTypes::CommandType p_eCommandType)
{
    if (!FMConst::flashLogResultEnabled_) {
        return;
    }

    QMap<QString, QString> content;
    updateKeywordMap(content);
    applyDevice(content, p_spkDevice);
    applyResult(content, p_eStatus, p_eCommandType);
    // The file name sees the serials as safe name parts.
    QMap<QString, QString> names = content;
    for (const QString& key : { cs_sSerial, cs_sSocSerial, cs_sAndroidSerial }) {
        const auto found = names.find(key);
        if (found != names.end()) {
            found.value() = fileNamePart(found.value());
        }
    }

    const QDir folder(FMConst::logDirectory_.trimmed());
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        logLine(LOG_WARNING, QStringLiteral("Fail create log directory"));
        return;
    }
    const QString name = replaceKeywords(FMConst::flashLogResultFileNamePattern_, names);
    const QString text = replaceIn(FMConst::flashLogResultContent_, content);
    const QFileInfo file(folder, name);
    if (!QDir(file.absolutePath()).mkpath(QStringLiteral("."))) {
        logLine(LOG_WARNING, QStringLiteral("Fail create parent folder to log file"));
        return;
    }
    const QString path = file.absoluteFilePath();
    const QByteArray bytes = text.toUtf8();

    QString error;
    if (FMConst::flashLogResultAppend_) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            logLine(LOG_WARNING,
                    QStringLiteral("Fail open log file ") + path + QLatin1Char('\n')
                        + out.errorString().trimmed());
            return;
        }
        if (out.write(bytes) != bytes.size() || !out.flush()) {
            error = out.errorString();
        }
        out.close();
        if (error.isEmpty() && out.error() != QFileDevice::NoError) {
            error = out.errorString();
        }
    } else {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
            logLine(LOG_WARNING,
                    QStringLiteral("Fail open log file ") + path + QLatin1Char('\n')
                        + out.errorString().trimmed());
            return;
        }
        if (out.write(bytes) != bytes.size()) {
            error = out.errorString();
            out.cancelWriting();
        } else if (!out.commit()) {
            error = out.errorString();
        }
    }
    if (!error.isNull()) {
        logLine(LOG_WARNING,
                QStringLiteral("Fail write log file ") + path + QLatin1Char('\n') + error.trimmed());
        return;
    }
    logLine(LOG_TRACE, QStringLiteral("Log successfully written :\n") + text.trimmed());
}
