/*
 * Implements a plain text option: both getValue forms return the stored text unchanged whatever
 * the run, and it never reports an error.
 */
#include "FlashParameterValueString.h"

FlashParameterValueString::FlashParameterValueString(const QString& p_sOptionId, QString p_sValue,
                                                     const QString& p_sDescription)
    : FlashParameterValue(p_sOptionId, p_sDescription)
    , m_sValue(std::move(p_sValue))
{
}

QString FlashParameterValueString::getValue() const
{
    return m_sValue;
}

QString FlashParameterValueString::getValue(FlashRunner&)
{
    return m_sValue;
}

QString FlashParameterValueString::getError() const
{
    return QString();
}

FlashParameter::Type FlashParameterValueString::getParameterType() const
{
    return FlashParameter::String;
}

QSharedPointer<FlashParameterValue> FlashParameterValueString::clone() const
{
    // Uses the protected copy constructor, copying the id, the description and the text.
    return QSharedPointer<FlashParameterValue>(new FlashParameterValueString(*this));
}

// The folder is ignored and the text is written as it is, unlike file paths.
JsonObject FlashParameterValueString::toJson(const QString&) const
{
    JsonObject json;
    json.setValue(QStringLiteral("description"), getDescription());
    json.setValue(QStringLiteral("value"), m_sValue);
    return json;
}
