/*
 * Out-of-line virtual destructor so derived round data deletes correctly through the base pointer.
 */
#include "DeviceFilterData.h"

DeviceFilterData::~DeviceFilterData() = default;
