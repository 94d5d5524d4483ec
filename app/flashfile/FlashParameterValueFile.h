// A file option: an absolute path, and the short path handed to runs.
#pragma once

#include "FlashParameterValue.h"

#include <QMutex>

class FlashParameterValueFile : public FlashParameterValue
{
public:
    // Keeps the path made absolute with native separators; an empty path
    // stays null.
    FlashParameterValueFile(const QString& p_sOptionId, QString p_sPath, const QString& p_sDescription);
    // The path of the file name taken relative to the folder.
    FlashParameterValueFile(const QString& p_sOptionId, const QString& p_sFolder, QString p_sFileName,
                            const QString& p_sDescription);
    // Removes the shorter copy made for runs, if any.
    ~FlashParameterValueFile() override;

    QString getValue() const override;
    // The path, or a copy of the file under a shorter path when the path is
    // longer than 260 characters. Settled once for all runs sharing the option.
    QString getValue(FlashRunner& p_kRunner) override;
    QString getError() const override;
    FlashParameter::Type getParameterType() const override;
    QSharedPointer<FlashParameterValue> clone() const override;
    JsonObject toJson(const QString& p_sDir) const override;

    // The longest path handed to runs unchanged.
    static constexpr int MaxPathLength = 260;

private:
    QString m_sPath;
    QString m_sShortPath;
    QMutex m_kShortPathMutex;
};
