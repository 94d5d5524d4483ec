// The single value of a variable: a sub-command whose output, matched against
// a filter and rewritten by the computed value, gives the variable's value in
// a run; until then each run sees the default value.
#pragma once

#include "FlashParameterValue.h"

#include <QRegExp>
#include <QVariant>

class FlashCommand;

class FlashVariableValue : public FlashParameterValue
{
public:
    // The sub-command is an outside-program command, held through the base
    // class so that the model does not depend on the commands layer.
    FlashVariableValue(QSharedPointer<FlashCommand> p_kSubCommand, const QVariant& p_kDefaultValue,
                       const QRegExp& p_kFilter, const QString& p_sComputedValue,
                       const QString& p_sDescription);
    ~FlashVariableValue() override;

    // The default value as text.
    QString getValue() const override;
    // The value in the given run as text.
    QString getValue(FlashRunner& p_kRunner) override;
    QString getError() const override;
    FlashParameter::Type getParameterType() const override;
    QSharedPointer<FlashParameterValue> clone() const override;
    JsonObject toJson(const QString& p_sDir) const override;

    // The value in the given run; the first read of a run stores the default
    // value in the run's cell for this variable.
    virtual QVariant getVariant(FlashRunner& p_kRunner);
    // Stores a value for the given run.
    virtual void setValue(FlashRunner& p_kRunner, const QVariant& p_kValue) const;
    // Replaces the default value; cells of running flashes keep their value.
    virtual void setDefaultValue(const QVariant& p_kValue);
    virtual const QRegExp& getFilter() const;
    // The computed value ($0, $1 ... for the filter's captures).
    virtual const QString& getReplacement() const;
    virtual const QSharedPointer<FlashCommand>& getSubCommand() const;
    // A copy with its own copy of the sub-command.
    virtual QSharedPointer<FlashVariableValue> cloneVariableValue() const;

    const QVariant& getDefaultValue() const { return m_kDefaultValue; }

private:
    QSharedPointer<FlashCommand> m_kSubCommand;
    QVariant m_kDefaultValue;
    QRegExp m_kFilter;
    QString m_sComputedValue;
};
