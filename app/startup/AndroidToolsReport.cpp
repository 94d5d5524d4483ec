#include "AndroidToolsReport.h"

#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashUtils.h>
#include <OutsideText.h>

#include <QFileInfo>
#include <QSettings>

namespace {

// How much of a tool's last line is shown.
const int kLastLineChars = 200;

// Why the check's run failed, from the file at its path, its result and its
// output.
QString failureOf(const FlashManager::ToolCheckRun& p_kRun)
{
    const QFileInfo file(p_kRun.path);
    if (p_kRun.path.isEmpty() || !file.exists()) {
        return QStringLiteral("not found");
    }
    if (!file.isFile() || !file.isExecutable()) {
        return QStringLiteral("not an executable file");
    }
    if (p_kRun.result < 0) {
        return QStringLiteral("it did not start, did not end within %1 s or crashed")
            .arg(p_kRun.timeoutMs / 1000);
    }
    QString failure = QStringLiteral("exit code %1").arg(p_kRun.result);
    const QStringList lines = p_kRun.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QString line = lines.at(i).trimmed();
        if (!line.isEmpty()) {
            failure += QStringLiteral(": ") + OutsideText::forLine(line, kLastLineChars);
            break;
        }
    }
    return failure;
}

// The text for one tool: p_sArguments are those the check ran it with,
// p_sPathTried is the path that was run (empty when the tool was not found at
// all), p_sFailure why it failed, p_sFileValue the value of the tool's key in
// p_sToolsFile (null when the file has no such key), p_sConfigured the path
// the registry holds for the tool.
QString describe(const QString& p_sToolId, const QString& p_sArguments, const QString& p_sPathTried,
                 const QString& p_sFailure, const QString& p_sToolsFile, const QString& p_sFileValue,
                 const QString& p_sConfigured, bool p_bCommandLine)
{
    const QString option = QStringLiteral("--") + p_sToolId;
    QString text = QStringLiteral("Tool %1 does not answer \"%2\" at \"%3\" (%4); ")
                       .arg(p_sToolId, p_sArguments, p_sPathTried.isEmpty() ? p_sConfigured : p_sPathTried,
                            p_sFailure);
    // Only the console run has options that give a path; the window run's
    // paths are the file's.
    if (p_bCommandLine && (p_sFileValue.isNull() || p_sFileValue != p_sConfigured)) {
        return text + QStringLiteral("the path was given with %1").arg(option);
    }
    text += QStringLiteral("the path is the key \"%1\" of [%2] in %3")
                .arg(p_sToolId, ExternalToolManager::GROUP_TOOLS, p_sToolsFile);
    if (!p_sPathTried.isEmpty() && p_sPathTried != FMConst::locateTool(p_sConfigured)) {
        text += QStringLiteral(", which names \"%1\", not found").arg(p_sConfigured);
    }
    text += QStringLiteral(": change it there");
    if (p_bCommandLine) {
        text += QStringLiteral(", or give another path with %1 <path>").arg(option);
    }
    return text;
}

} // namespace

QStringList AndroidToolsReport::problems(const std::vector<FlashManager::ToolCheckRun>& p_kRuns,
                                         bool p_bCommandLine)
{
    QStringList found;
    const ExternalToolManager* registry = FlashUtils::m_pkManager;
    if (registry == nullptr) {
        return found;
    }
    const QString toolsFile = FMConst::defaultExternalToolsSettingsFileName();
    // Read only: the start-up has checked and completed the file already.
    const QSettings settings(toolsFile, QSettings::IniFormat);
    for (const FlashManager::ToolCheckRun& run : p_kRuns) {
        if (run.ok) {
            continue;
        }
        const QString key = ExternalToolManager::GROUP_TOOLS + QLatin1Char('/') + run.toolId;
        const QString fileValue = settings.contains(key) ? settings.value(key).toString() : QString();
        found << describe(run.toolId, OutsideText::forLine(run.arguments.join(QLatin1Char(' '))), run.path,
                          failureOf(run), toolsFile, fileValue, registry->getTools().value(run.toolId),
                          p_bCommandLine);
    }
    return found;
}
