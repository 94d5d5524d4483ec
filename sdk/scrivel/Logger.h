// The log levels of the logging library.
#pragma once

#include "scrivel_export.h"

#include <QMetaType>

namespace Logger {

// The severity of a message. A smaller value is more severe; a message of
// level L passes a filter level F when L <= F. Values outside 0..5 are carried
// through unchanged, so the type holds every int.
enum LogLevel : int
{
    FATAL = 0,
    ERROR = 1,
    WARNING = 2,
    INFO = 3,
    DEBUG = 4,
    TRACE = 5
};

} // namespace Logger

Q_DECLARE_METATYPE(Logger::LogLevel)
