/*
 * Gives each object one heap-allocated LogHandler, created with it and deleted with it; copying is
 * deleted so the pointer is never deleted twice.
 */
#include "LoggedObject.h"

LoggedObject::LoggedObject()
    : m_logHandler(new LogHandler())
{
}

LoggedObject::~LoggedObject()
{
    delete m_logHandler;
    m_logHandler = nullptr;
}

LogHandler* LoggedObject::getLogHandler()
{
    return m_logHandler;
}

const LogHandler* LoggedObject::getLogHandler() const
{
    return m_logHandler;
}

// Delegates to the handler's bind/unbind.
void LoggedObject::bindLogHandlers(const LoggedObject& other) const
{
    m_logHandler->bind(*other.m_logHandler);
}

void LoggedObject::unbindLogHandlers(const LoggedObject& other) const
{
    m_logHandler->unbind(*other.m_logHandler);
}
