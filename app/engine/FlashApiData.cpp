/*
 * Gives the base's virtual destructor its one out-of-line definition.
 */
#include "FlashApiData.h"

FlashApiData::~FlashApiData() = default;
