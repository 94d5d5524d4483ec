// Helpers the command kinds share: the message-log shortcut and the builders
// of the fields of their editor forms (an "id", a "type", an optional
// "label" and a "value", plus the extras of a spin box).
#pragma once

#include <JsonObject.h>
#include <JsonObjectList.h>
#include <MessageHandler.h>

#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace CommandFormFields {

// Logs a text to the message log at the given level.
void logProcess(LOGLEVEL p_eLevel, const QString& p_sText);

// A form field; a null label is left out.
JsonObject field(const QString& p_sId, const QString& p_sType, const QString& p_sLabel,
                 const QVariant& p_kValue);

// The hidden "tool" field that carries the command's tool id.
JsonObject toolField(const QString& p_sToolId, const QString& p_sLabel = QString());

// A spin box of milliseconds: steps of 1000 and the suffix " ms".
JsonObject millisecondsField(const QString& p_sId, const QString& p_sLabel, const QVariant& p_kValue);

// A "Timeout" spin box of milliseconds in which -1 stands for "No timeout".
JsonObject timeoutField(const QString& p_sId, const QVariant& p_kValue);

// Sets the "value" of each field whose "id" is one of the given ids.
void setFieldValues(JsonObjectList& p_kFields, std::initializer_list<std::pair<QString, QVariant>> p_kValues);

} // namespace CommandFormFields
