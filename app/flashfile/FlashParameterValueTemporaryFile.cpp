/*
 * Stores only a bare file name. The full path exists only per run and is built from the runner's
 * temporary folder, so both the static value and the JSON value are the name alone.
 */
#include "FlashParameterValueTemporaryFile.h"

#include "FlashRunner.h"

#include <QDir>

FlashParameterValueTemporaryFile::FlashParameterValueTemporaryFile(const QString& p_sOptionId,
                                                                   QString p_sFileName,
                                                                   const QString& p_sDescription)
    : FlashParameterValue(p_sOptionId, p_sDescription)
    , m_sFileName(std::move(p_sFileName))
{
}

QString FlashParameterValueTemporaryFile::getValue() const
{
    return m_sFileName;
}

QString FlashParameterValueTemporaryFile::getValue(FlashRunner& p_kRunner)
{
    // E.g. folder /tmp/run1 and name img.bin give /tmp/run1/img.bin where the separator is a
    // slash; nothing checks that the file exists.
    return p_kRunner.getFlashTempPath() + QDir::separator() + m_sFileName;
}

QString FlashParameterValueTemporaryFile::getError() const
{
    return QString();
}

FlashParameter::Type FlashParameterValueTemporaryFile::getParameterType() const
{
    return FlashParameter::TemporaryFile;
}

QSharedPointer<FlashParameterValue> FlashParameterValueTemporaryFile::clone() const
{
    return QSharedPointer<FlashParameterValue>(new FlashParameterValueTemporaryFile(*this));
}

JsonObject FlashParameterValueTemporaryFile::toJson(const QString&) const
{
    JsonObject json;
    json.setValue(QStringLiteral("description"), getDescription());
    json.setValue(QStringLiteral("value"), m_sFileName);
    return json;
}
