/*
 * Holds one variable's value for one run; the value is written in place.
 */
#include "FlashVariableValueStorage.h"

FlashVariableValueStorage::FlashVariableValueStorage(const QVariant& p_kValue)
    : m_kValue(p_kValue)
{
}

FlashVariableValueStorage::~FlashVariableValueStorage() = default;
