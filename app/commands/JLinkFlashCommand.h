// Runs the J-Link commander on a command script to program a target through
// a J-Link probe on USB: the probe is selected by its serial, the last
// argument is the script, and the commander runs in the script's folder so
// that the script's relative paths resolve there. Every output line is logged.
#pragma once

#include "ShellCallbackData.h"
#include "ShellFlashCommand.h"

class JLinkFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    typedef ShellCallbackData<JLinkFlashCommand, const QString&, void*> CallbackData;

    static QString toolId() { return QStringLiteral("jlinkDownloader"); }
    static QString toolName() { return QStringLiteral("JLink Downloader"); }

    // Takes ownership of the data; both output channels are captured merged.
    explicit JLinkFlashCommand(ShellFlashCommandData* p_pkData);
    JLinkFlashCommand(const JLinkFlashCommand& other);
    ~JLinkFlashCommand() override;

    static FlashCommand* createJLinkCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    // The commander's version from its banner; null without a tool registry,
    // the run's output when it could not be run, else empty when no banner.
    static QString toolVersion();

    FlashTypes::CommandType getType() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // "-SelectEmuBySN" and the probe's serial in front; false without a
    // device, with an empty serial or off USB.
    bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                  QStringList& p_kArguments) const override;
    // The last argument must be an existing file: its folder becomes the
    // working folder. Otherwise false, with the reason, and nothing starts.
    bool prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                             const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                             const QStringList& p_kArguments, QString& p_sErrorText) const override;
    bool terminateShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                               const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                               QString& p_sErrorText) const override;

    // Logs every line that is not blank at DEBUG.
    void logParser(const QString& p_sLine, CallbackData& p_kData) const;
};
