/*
 * Out-of-line virtual destructor for the abstract device allocator interface.
 */
#include "DeviceAllocatorBase.h"

DeviceAllocatorBase::~DeviceAllocatorBase() = default;
