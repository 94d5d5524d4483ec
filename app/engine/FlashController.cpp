/*
 * Constructs the hook base with no Qt parent; subclasses supply both checks.
 */
#include "FlashController.h"

FlashController::FlashController()
    : QObject(nullptr)
{
}

FlashController::~FlashController() = default;
