/*
 * Implements the form-field builders and the log shortcut. The builders layer on one another:
 * field makes the base object, millisecondsField adds the spin-box extras, and timeoutField adds
 * the -1 minimum shown as "No timeout". setFieldValues later writes values into an already built
 * list by id.
 */
#include "CommandFormFields.h"

namespace CommandFormFields {

void logProcess(LOGLEVEL p_eLevel, const QString& p_sText)
{
    // Goes through the MessageHandler singleton, so static factories can log without a command
    // instance.
    MessageHandler::instance()->logMessage(p_eLevel, p_sText);
}

JsonObject field(const QString& p_sId, const QString& p_sType, const QString& p_sLabel,
                 const QVariant& p_kValue)
{
    JsonObject object;
    object.setValue(QStringLiteral("id"), p_sId);
    object.setValue(QStringLiteral("type"), p_sType);
    if (!p_sLabel.isNull()) {
        object.setValue(QStringLiteral("label"), p_sLabel);
    }
    object.setValue(QStringLiteral("value"), p_kValue);
    return object;
}

JsonObject toolField(const QString& p_sToolId, const QString& p_sLabel)
{
    return field(QStringLiteral("tool"), QStringLiteral("hidden"), p_sLabel, p_sToolId);
}

JsonObject millisecondsField(const QString& p_sId, const QString& p_sLabel, const QVariant& p_kValue)
{
    JsonObject object = field(p_sId, QStringLiteral("spinbox"), p_sLabel, p_kValue);
    object.setValue(QStringLiteral("step"), 1000);
    object.setValue(QStringLiteral("suffix"), QStringLiteral(" ms"));
    return object;
}

JsonObject timeoutField(const QString& p_sId, const QVariant& p_kValue)
{
    JsonObject object = millisecondsField(p_sId, QStringLiteral("Timeout"), p_kValue);
    object.setValue(QStringLiteral("min"), -1);
    object.setValue(QStringLiteral("specialValue"), QStringLiteral("No timeout"));
    return object;
}

void setFieldValues(JsonObjectList& p_kFields, std::initializer_list<std::pair<QString, QVariant>> p_kValues)
{
    for (JsonObject& object : p_kFields) {
        QString id;
        object.getString(QStringLiteral("id"), id);
        for (const std::pair<QString, QVariant>& value : p_kValues) {
            // For each field, the first pair whose id matches wins and later pairs with the same
            // id are ignored. Every field is checked, so several fields sharing an id all receive
            // the value.
            if (id == value.first) {
                object.setValue(QStringLiteral("value"), value.second);
                break;
            }
        }
    }
}

} // namespace CommandFormFields
