// The hook on the toolkit's own debug output: turns qDebug, qWarning,
// qCritical and qFatal messages into log records. At most one exists.
#pragma once

#include "LogHandler.h"
#include "scrivel_export.h"

#include <QtGlobal>

class SCRIVEL_EXPORT LogQDebugHandler : public LogHandler
{
public:
    // Each constructor installs the hook and switches silent mode on; it
    // throws std::logic_error when an instance already exists.
    LogQDebugHandler();
    LogQDebugHandler(const QString& name, const QString& prefix);
    LogQDebugHandler(Logger::LogLevel filterLevel, const QString& name, const QString& prefix);
    // Removes the hook; a handler installed after it stays installed.
    ~LogQDebugHandler() override;

    // Silent mode (process-wide): messages go only to the debugger output.
    void setSilentModeEnabled(bool enabled);

    // The message handler the toolkit calls.
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);

private:
    void install();

    QtMessageHandler m_previousHandler = nullptr;

    static LogQDebugHandler* ms_pkInstance;
    static bool ms_bSilentMode;
};
