// A temporary-file option: a file name inside the run's temporary folder.
#pragma once

#include "FlashParameterValue.h"

class FlashParameterValueTemporaryFile : public FlashParameterValue
{
public:
    FlashParameterValueTemporaryFile(const QString& p_sOptionId, QString p_sFileName,
                                     const QString& p_sDescription);

    QString getValue() const override;
    // The run's temporary folder, the native separator and the file name.
    QString getValue(FlashRunner& p_kRunner) override;
    QString getError() const override;
    FlashParameter::Type getParameterType() const override;
    QSharedPointer<FlashParameterValue> clone() const override;
    JsonObject toJson(const QString& p_sDir) const override;

private:
    QString m_sFileName;
};
