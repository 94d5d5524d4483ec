// The per-run cell of one variable: its current value in that run.
#pragma once

#include "FlashStorageArea.h"

#include <QVariant>

class FlashVariableValueStorage : public FlashStorageArea
{
public:
    explicit FlashVariableValueStorage(const QVariant& p_kValue);
    ~FlashVariableValueStorage() override;

    QVariant m_kValue;
};
