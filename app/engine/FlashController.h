// Optional hooks of the flash manager: asked before every start and after
// every result. The system installs none; an installation supplies one.
#pragma once

#include "FlashDevice2.h"
#include "FlashTypes.h"

#include <LoggedObject.h>

#include <QObject>

class FlashController : public QObject, public LoggedObject
{
    Q_OBJECT
public:
    FlashController();
    ~FlashController() override;

    // Asked before every start: 1 refuses it without a message, 2 fails it
    // with command type Controller, any other answer lets it go on.
    virtual int checkFlashStart(const FlashDevice2Ptr& p_kDevice) = 0;
    // Asked at the end of every flash: 0 forces success, 1 keeps the result,
    // 2 forces a failure with command type Controller, any other answer keeps
    // the result without a message.
    virtual int checkFlashResult(const FlashDevice2Ptr& p_kDevice, FlashTypes::FlashStatus p_eStatus,
                                 FlashTypes::CommandType p_eCommandType)
        = 0;
};
