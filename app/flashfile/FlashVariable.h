// A parameter of type variable: one value computed during a run, entered
// under the null option id.
#pragma once

#include "FlashParameter.h"

#include <QRegExp>
#include <QVariant>

class FlashCommand;
class FlashVariableValue;

class FlashVariable : public FlashParameter
{
    Q_OBJECT
public:
    FlashVariable(const QString& p_sKey, const QString& p_sName, QSharedPointer<FlashCommand> p_kSubCommand,
                  const QVariant& p_kDefaultValue, const QRegExp& p_kFilter, const QString& p_sComputedValue,
                  const QString& p_sDescription);
    ~FlashVariable() override;

    QSharedPointer<FlashParameter> clone() const override;
    // The value's JSON with "type": "variable" and "name".
    JsonObject toJson(const QString& p_sDir) const override;
    virtual QSharedPointer<FlashVariable> cloneVariable() const;

    // The variable's value object (shared, not a copy).
    QSharedPointer<FlashVariableValue> getVariableValue() const;

private:
    FlashVariable(const QString& p_sKey, const QString& p_sName,
                  const QSharedPointer<FlashVariableValue>& p_kValue);

    QSharedPointer<FlashVariableValue> m_kValue;
};
