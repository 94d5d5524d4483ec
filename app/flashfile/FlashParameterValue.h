// One option of a flash-file parameter: its id, its description, its value
// before and during a run, its declaration error and its JSON form.
#pragma once

#include "FlashParameter.h"
#include "JsonObject.h"

#include <QSharedPointer>
#include <QString>

class FlashRunner;

class FlashParameterValue
{
public:
    FlashParameterValue(const QString& p_sOptionId, const QString& p_sDescription);
    virtual ~FlashParameterValue();

    // The option's static value, independent of any run.
    virtual QString getValue() const = 0;
    // The value in effect during the given run.
    virtual QString getValue(FlashRunner& p_kRunner) = 0;
    // What is wrong with the declared option; empty when it is sound.
    virtual QString getError() const = 0;
    virtual FlashParameter::Type getParameterType() const = 0;
    // An independent copy.
    virtual QSharedPointer<FlashParameterValue> clone() const = 0;
    // The option as written to a flash file whose folder is p_sDir.
    virtual JsonObject toJson(const QString& p_sDir) const = 0;

    // The option's key within its parameter; the empty text for the option
    // of a parameter given in the single-value form, null for a variable's
    // value.
    const QString& getValueId() const { return m_sOptionId; }
    const QString& getDescription() const { return m_sDescription; }

protected:
    FlashParameterValue(const FlashParameterValue& other) = default;

private:
    QString m_sOptionId;
    QString m_sDescription;
};
