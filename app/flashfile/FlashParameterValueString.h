// A string option.
#pragma once

#include "FlashParameterValue.h"

// Holds one fixed text with no part that depends on the run.
class FlashParameterValueString : public FlashParameterValue
{
public:
    // Takes the text by value and moves it into the option.
    FlashParameterValueString(const QString& p_sOptionId, QString p_sValue, const QString& p_sDescription);

    QString getValue() const override;
    QString getValue(FlashRunner& p_kRunner) override;
    QString getError() const override;
    FlashParameter::Type getParameterType() const override;
    QSharedPointer<FlashParameterValue> clone() const override;
    JsonObject toJson(const QString& p_sDir) const override;

private:
    // The text that both getValue forms return; runs never change it.
    QString m_sValue;
};
