/*
 * Default page hooks: closing is always allowed, and file drops are refused and ignored.
 */
#include "FlashTab.h"

FlashTab::~FlashTab() = default;

bool FlashTab::mainWindowAboutToQuit()
{
    return true;
}

void FlashTab::mainWindowQuit() { }

bool FlashTab::allowFileDrop(QDropEvent*) const
{
    return false;
}

void FlashTab::fileDropped(QDropEvent*) { }
