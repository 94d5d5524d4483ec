/*
 * Routes the toolkit's debug and warning messages through a single handler object. Each
 * constructor refuses to create a second instance, then install() hooks the static handleMessage
 * in and remembers the handler it replaced. While an instance exists, handleMessage writes every
 * message to the debugger output and, only when silent mode is off, logs it at a mapped level. The
 * destructor puts the replaced handler back, unless another handler was installed later.
 */
#include "LogQDebugHandler.h"

#include "DebuggerOutput.h"

#include <stdexcept>

LogQDebugHandler* LogQDebugHandler::ms_pkInstance = nullptr;
// Silent mode starts on, and install() switches it on again, so a setting made under an earlier
// instance does not carry over to a new one.
bool LogQDebugHandler::ms_bSilentMode = true;

LogQDebugHandler::LogQDebugHandler()
{
    if (ms_pkInstance) {
        static const std::logic_error kExcpt("Try to instantiate a second LogQDebugHandler");
        throw kExcpt;
    }
    install();
}

LogQDebugHandler::LogQDebugHandler(const QString& name, const QString& prefix)
    : LogHandler(name, prefix)
{
    if (ms_pkInstance) {
        static const std::logic_error kExcpt("Try to instantiate a second LogQDebugHandler");
        throw kExcpt;
    }
    install();
}

LogQDebugHandler::LogQDebugHandler(Logger::LogLevel filterLevel, const QString& name, const QString& prefix)
    : LogHandler(filterLevel, name, prefix)
{
    if (ms_pkInstance) {
        static const std::logic_error kExcpt("Try to instantiate a second LogQDebugHandler");
        throw kExcpt;
    }
    install();
}

void LogQDebugHandler::install()
{
    m_previousHandler = qInstallMessageHandler(&LogQDebugHandler::handleMessage);
    // The instance is published after the hook is installed, so a message arriving in between
    // finds it null and is dropped.
    ms_pkInstance = this;
    ms_bSilentMode = true;
}

LogQDebugHandler::~LogQDebugHandler()
{
    // The returned handler tells whether this hook was still the active one when the previous
    // handler was restored.
    const QtMessageHandler current = qInstallMessageHandler(m_previousHandler);
    if (current != &LogQDebugHandler::handleMessage) {
        // Another component installed its handler after this one: keep it.
        qInstallMessageHandler(current);
    }
    ms_pkInstance = nullptr;
}

void LogQDebugHandler::setSilentModeEnabled(bool enabled)
{
    ms_bSilentMode = enabled;
}

void LogQDebugHandler::handleMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    LogQDebugHandler* instance = ms_pkInstance;
    if (!instance) {
        return;
    }
    // Characters outside Latin-1 do not survive this conversion.
    const QByteArray bytes = text.toLatin1();
    // The process ends after a fatal message: its text must be seen even
    // where the debugger output is switched off.
    if (type == QtFatalMsg) {
        Logger::writeFatalDebuggerOutput(bytes.constData());
    } else {
        Logger::writeDebuggerOutput(bytes.constData());
    }
    if (ms_bSilentMode) {
        return;
    }
    Logger::LogLevel level;
    // Debug messages become TRACE, the least severe level.
    switch (type) {
    case QtDebugMsg:
        level = Logger::TRACE;
        break;
    case QtWarningMsg:
        level = Logger::WARNING;
        break;
    case QtCriticalMsg:
        level = Logger::ERROR;
        break;
    case QtFatalMsg:
        level = Logger::FATAL;
        break;
    default:
        // QtInfoMsg and anything newer is not logged.
        return;
    }
    instance->logMessage(level, bytes.constData());
}
