/*
 * Stores the option id and description that every option kind shares.
 */
#include "FlashParameterValue.h"

FlashParameterValue::FlashParameterValue(const QString& p_sOptionId, const QString& p_sDescription)
    : m_sOptionId(p_sOptionId)
    , m_sDescription(p_sDescription)
{
}

FlashParameterValue::~FlashParameterValue() = default;
