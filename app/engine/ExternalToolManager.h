// The external-tool registry: turns a tool id ("adb", "fastboot",
// "dfuDownloader", a user's own id ...) into the path of an executable. It
// knows the configured tools of the external-tools file, the built-in
// programs of the program folder ("trelkburn") and the ids of the command
// kinds the system implements itself. Every configured tool that is not
// internal becomes a command kind of flash files through the external-program
// factory that the commands layer hands over.
//
// The process's registry is FlashUtils::m_pkManager; the flash manager hands
// it to every run as API data under "external-tools". The containers are
// guarded by a read-write lock: the main thread writes them (settings load,
// options dialog, command line) while runs, the flash manager and the device
// library read paths on their own threads.
#pragma once

#include "FlashApiData.h"
#include "FlashCommand.h"

#include <QMap>
#include <QReadWriteLock>
#include <QSet>
#include <QString>

class QSettings;

class ExternalToolManager : public FlashApiData
{
public:
    // The name of the settings group that holds one key per configured tool.
    static const QString GROUP_TOOLS;
    // The id of the built-in firmware-download front end.
    static const QString TRELKBURN_TOOL_ID;

    // Built-in programs in the folder of the running executable.
    ExternalToolManager();
    // Built-in programs in programFolder (tests use the build's program folder).
    explicit ExternalToolManager(const QString& p_sProgramFolder);
    ~ExternalToolManager() override;

    ExternalToolManager(const ExternalToolManager&) = delete;
    ExternalToolManager& operator=(const ExternalToolManager&) = delete;

    // The path of the id: the built-in program if there is one, else the
    // fallback of the configured tool when it has one, else the configured
    // tool; exact, case-sensitive match. A value without "/" is a program
    // name searched on PATH at every call. Null when the id is known nowhere
    // or the name is not found on PATH.
    QString getTool(const QString& p_sId) const;
    // Copies of the configured tools and of the internal ids.
    QMap<QString, QString> getTools() const;
    QSet<QString> getInternalTools() const;
    // The configured tools whose id is not internal.
    QMap<QString, QString> getExternalTools() const;

    // Adds or replaces a configured tool and drops its fallback; makes no
    // command kind.
    void setTool(const QString& p_sId, const QString& p_sPath);
    // Forgets a configured tool and its fallback; when one was removed and
    // its id is not internal, its command kind goes too.
    void removeTool(const QString& p_sId);
    // The paths used in place of configured tools that name nothing (id ->
    // path), replacing those set before. getTools() keeps the configured
    // paths, as the external-tools file holds them.
    void setFallbackTools(const QMap<QString, QString>& p_kFallbacks);
    // Registers the external-program factory for every configured tool that
    // is not internal, replacing any kind registered under its id. Without a
    // factory handed over (setShellCommandFactory) nothing is registered.
    void registerTools() const;

    // Reads every key of the group "Tools" as a configured tool (tools the
    // settings lack stay), then registerTools(). A key that is no valid tool
    // id is refused with one WARNING naming the file and the key.
    void loadFile(QSettings& p_kSettings);
    void loadFile(const QString& p_sFileName);
    // Rewrites the group "Tools" with the configured tools, internal ids
    // included.
    void saveFile(QSettings& p_kSettings) const;
    // The same into an INI file, written before the call returns; a failed
    // write is logged.
    void saveFile(const QString& p_sFileName) const;

    // Whether a text can be a tool id: not empty, and no control character
    // (U+0000 among them), invisible formatting character (zero-width and
    // bidirectional marks) or line or paragraph separator, which would let
    // an id read as another one in a flash file, a table or a log.
    static bool isValidToolId(const QString& p_sId);

    // The factory registerTools() registers: the commands layer's
    // registration function hands over its external-program factory here.
    static void setShellCommandFactory(FlashCommand::Factory p_pfFactory);
    static FlashCommand::Factory getShellCommandFactory();

private:
    mutable QReadWriteLock m_kLock;
    QMap<QString, QString> tools;
    QMap<QString, QString> builtInTools;
    QMap<QString, QString> fallbackTools;
    QSet<QString> internalTools;
};
