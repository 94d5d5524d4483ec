/*
 * The virtual destructor lets the runner delete derived cells through the base.
 */
#include "FlashStorageArea.h"

FlashStorageArea::~FlashStorageArea() = default;
