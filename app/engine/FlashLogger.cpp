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
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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

QRegExp keywordExpression()
{
    return QRegExp(QStringLiteral("\\$([_a-z0-9]+)|\\$\\{([_a-z0-9]+)\\}|\\$(\\$)"), Qt::CaseInsensitive,
                   QRegExp::RegExp2);
}

// The keyword of the last match: the first non-empty capture.
QString matchedKeyword(const QRegExp& p_kKeyword)
{
    for (int i = 1; i <= 3; ++i) {
        const QString name = p_kKeyword.cap(i);
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QString();
}

// Whether a pattern names a date or time keyword: a result file named from
// it is meant to be one file per flash.
bool hasTimeField(const QString& p_sPattern)
{
    static const QStringList cs_kTimeKeywords
        = { QStringLiteral("year"),     QStringLiteral("month"),  QStringLiteral("day"),
            QStringLiteral("24h"),      QStringLiteral("12h"),    QStringLiteral("ampm"),
            QStringLiteral("minute"),   QStringLiteral("second"), QStringLiteral("msecond"),
            QStringLiteral("timestamp") };
    QRegExp keyword = keywordExpression();
    int position = 0;
    while ((position = keyword.indexIn(p_sPattern, position)) >= 0) {
        if (cs_kTimeKeywords.contains(matchedKeyword(keyword))) {
            return true;
        }
        position += qMax(1, keyword.matchedLength());
    }
    return false;
}

QString replaceIn(const QString& p_sText, QMap<QString, QString>& p_kMap)
{
    QRegExp keyword = keywordExpression();
    QString text = p_sText;
    int position = 0;
    while ((position = keyword.indexIn(text, position)) >= 0) {
        const QString name = matchedKeyword(keyword);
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

// Writes every byte and hands them to the system: Qt buffers writes, so a
// full disk shows only at the flush. The error text, null when it worked.
QString writeAll(QFileDevice& p_kFile, const QByteArray& p_kBytes)
{
    if (p_kFile.write(p_kBytes) != p_kBytes.size() || !p_kFile.flush()) {
        return p_kFile.errorString();
    }
    return QString();
}

// The path with "-<n>" before the extension of its file name.
QString numberedPath(const QString& p_sPath, int p_iNumber)
{
    const QFileInfo info(p_sPath);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QLatin1Char('-') + QString::number(p_iNumber);
    const QString numbered = dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
    return info.dir().filePath(numbered);
}

// Gives the file p_kFrom the name p_kTo unless that name is taken: a hard
// link, or where the file system has none a rename that does not replace.
// 0, or the error number (EEXIST: the name is taken).
int placeWithoutReplacing(const QByteArray& p_kFrom, const QByteArray& p_kTo)
{
    if (::link(p_kFrom.constData(), p_kTo.constData()) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
        if (::renameat2(AT_FDCWD, p_kFrom.constData(), AT_FDCWD, p_kTo.constData(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        error = errno;
    }
    return error;
}

// How many numbered names are tried after the first.
const int cs_iNumberedNames = 9999;

enum class WriteOutcome
{
    Written,
    OpenFailed,
    WriteFailed
};

// Puts the content under the path or, when that name is taken, under the
// first free numbered name (numberedPath); never replaces a file. The whole
// content is written to a temporary file beside it first, so a crash or a
// full disk leaves no partial or empty result.
WriteOutcome writeNewFile(const QString& p_sPath, const QByteArray& p_kBytes, QString& p_sError)
{
    const QFileInfo info(p_sPath);
    QTemporaryFile temp(info.dir().filePath(info.fileName() + QStringLiteral(".XXXXXX")));
    if (!temp.open()) {
        p_sError = temp.errorString();
        return WriteOutcome::OpenFailed;
    }
    p_sError = writeAll(temp, p_kBytes);
    if (p_sError.isNull() && ::fsync(temp.handle()) != 0) {
        p_sError = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!p_sError.isNull()) {
        return WriteOutcome::WriteFailed;
    }
    const QByteArray source = QFile::encodeName(temp.fileName());
    for (int i = 0; i <= cs_iNumberedNames; ++i) {
        const QString target = i == 0 ? p_sPath : numberedPath(p_sPath, i);
        const int error = placeWithoutReplacing(source, QFile::encodeName(target));
        if (error == 0) {
            return WriteOutcome::Written;
        }
        if (error != EEXIST) {
            p_sError = QString::fromLocal8Bit(std::strerror(error));
            return WriteOutcome::WriteFailed;
        }
    }
    p_sError = QString::fromLocal8Bit(std::strerror(EEXIST));
    return WriteOutcome::WriteFailed;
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

    const auto openFailed = [&path](const QString& p_sError) {
        logLine(LOG_WARNING,
                QStringLiteral("Fail open log file ") + path + QLatin1Char('\n') + p_sError.trimmed());
    };
    QString error;
    if (FMConst::flashLogResultAppend_) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            openFailed(out.errorString());
            return;
        }
        error = writeAll(out, bytes);
        out.close();
        if (error.isNull() && out.error() != QFileDevice::NoError) {
            error = out.errorString();
        }
    } else if (hasTimeField(FMConst::flashLogResultFileNamePattern_)) {
        // A name with a time in it stands for one flash: two results in the
        // same second (a retry, two stations sharing a folder) get two files.
        if (writeNewFile(path, bytes, error) == WriteOutcome::OpenFailed) {
            openFailed(error);
            return;
        }
    } else {
        // A fixed name is one file a station reads: the last result replaces
        // it as a whole, or the old one stays when the write fails.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
            openFailed(out.errorString());
            return;
        }
        error = writeAll(out, bytes);
        if (!error.isNull()) {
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
