// The mix-in through which every object that logs owns one log handler.
#pragma once

#include "LogHandler.h"
#include "scrivel_export.h"

class SCRIVEL_EXPORT LoggedObject
{
public:
    LoggedObject();
    virtual ~LoggedObject();

    LoggedObject(const LoggedObject&) = delete;
    LoggedObject& operator=(const LoggedObject&) = delete;

    LogHandler* getLogHandler();
    const LogHandler* getLogHandler() const;

    // This object's handler forwards the other object's records.
    void bindLogHandlers(const LoggedObject& other) const;
    void unbindLogHandlers(const LoggedObject& other) const;

private:
    LogHandler* m_logHandler;
};
