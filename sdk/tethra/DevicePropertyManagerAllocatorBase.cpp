/*
 * Gives the allocator interface its virtual destructor, defined out of line.
 */
#include "DevicePropertyManagerAllocatorBase.h"

DevicePropertyManagerAllocatorBase::~DevicePropertyManagerAllocatorBase() = default;
