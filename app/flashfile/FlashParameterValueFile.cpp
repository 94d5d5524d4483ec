/*
 * Keeps a file option as an absolute native path and, when a run asks for it, settles a shorter
 * path under a mutex: either the path itself or a temporary copy made by
 * Utils::copyFileToTempFolder. Once settled, the short path is reused by every later request, and
 * the destructor removes the copy when it differs from the original. Clones carry only the
 * original path. JSON output writes the path relative to the flash file's folder.
 */
#include "FlashParameterValueFile.h"

#include "MessageHandler.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

FlashParameterValueFile::FlashParameterValueFile(const QString& p_sOptionId, QString p_sPath,
                                                 const QString& p_sDescription)
    : FlashParameterValue(p_sOptionId, p_sDescription)
{
    if (!p_sPath.isEmpty()) {
        // An empty path leaves m_sPath null, which getError treats as no file given.
        m_sPath = QDir::toNativeSeparators(QFileInfo(p_sPath).absoluteFilePath());
    }
}

FlashParameterValueFile::FlashParameterValueFile(const QString& p_sOptionId, const QString& p_sFolder,
                                                 QString p_sFileName, const QString& p_sDescription)
    : FlashParameterValue(p_sOptionId, p_sDescription)
{
    if (!p_sFileName.isEmpty()) {
        m_sPath = QDir::toNativeSeparators(QFileInfo(QDir(p_sFolder), p_sFileName).absoluteFilePath());
    }
}

FlashParameterValueFile::~FlashParameterValueFile()
{
    // A null short path means no run has asked yet; an equal one means no copy was made, so the
    // original file is never removed.
    if (!m_sShortPath.isNull() && m_sShortPath != m_sPath) {
        QFile::remove(m_sShortPath);
    }
}

QString FlashParameterValueFile::getValue() const
{
    return m_sPath;
}

QString FlashParameterValueFile::getValue(FlashRunner&)
{
    // Runs share the option: the first request settles the short path, the
    // others wait for it and reuse it.
    QMutexLocker lock(&m_kShortPathMutex);
    if (!m_sShortPath.isNull()) {
        return m_sShortPath;
    }
    // A path of exactly 260 characters still passes unchanged; at 261 a copy is tried.
    if (m_sPath.length() <= MaxPathLength) {
        m_sShortPath = m_sPath;
        return m_sShortPath;
    }
    const QString copy = Utils::copyFileToTempFolder(m_sPath);
    if (copy.isEmpty() || copy == m_sPath) {
        // The long path works on this platform: hand it out and try the copy
        // again at the next request.
        MessageHandler::instance()->logMessage(
            LOG_WARNING,
            QStringLiteral("Failed to copy \"") + m_sPath
                + QStringLiteral("\" to a shorter path. May cause flash issues."));
        return m_sPath;
    }
    MessageHandler::instance()->logMessage(LOG_INFO,
                                           QStringLiteral("\"") + m_sPath + QStringLiteral("\" moved to \"")
                                               + copy + QStringLiteral("\" to get a shorter path (length < ")
                                               + QString::number(MaxPathLength) + QStringLiteral(")"));
    // Stored only on success, so every later run gets this same copy until the option is
    // destroyed.
    m_sShortPath = QDir::toNativeSeparators(copy);
    return m_sShortPath;
}

QString FlashParameterValueFile::getError() const
{
    if (m_sPath.isEmpty()) {
        // An empty path is only logged for debugging and is not reported as an error.
        qDebug() << "No file specified for id" << getValueId();
        return QString();
    }
    if (QFileInfo::exists(m_sPath)) {
        return QString();
    }
    return m_sPath + QStringLiteral(" not found");
}

FlashParameter::Type FlashParameterValueFile::getParameterType() const
{
    return FlashParameter::File;
}

QSharedPointer<FlashParameterValue> FlashParameterValueFile::clone() const
{
    // The copy settles its own short path, so it never shares or removes the
    // shortened copy of this option.
    return QSharedPointer<FlashParameterValue>(
        new FlashParameterValueFile(getValueId(), m_sPath, getDescription()));
}

JsonObject FlashParameterValueFile::toJson(const QString& p_sDir) const
{
    // Uses forward slashes and a cleaned path, e.g. folder /a and path /a/b/c.bin give "b/c.bin".
    QString value = QDir::cleanPath(QDir::fromNativeSeparators(m_sPath));
    if (!p_sDir.isEmpty()) {
        value = QDir(p_sDir).relativeFilePath(value);
    }
    // A leading "./" is dropped, leaving the bare relative name.
    if (value.startsWith(QStringLiteral("./"))) {
        value = value.mid(2);
    }
    JsonObject json;
    json.setValue(QStringLiteral("description"), getDescription());
    json.setValue(QStringLiteral("value"), value);
    return json;
}
