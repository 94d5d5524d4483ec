// Downloads a file to a device in USB DFU mode with dfu-util. The flash file
// gives dfu-util's arguments; the command adds the device's vendor and
// product id, turns dfu-util's progress bar into the command's progress and
// reads the program's version for the banner and the about box.
#pragma once

#include "ShellCallbackData.h"
#include "ShellFlashCommand.h"

class DFUFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    typedef ShellCallbackData<DFUFlashCommand, const QString&, void*> CallbackData;

    static QString toolId() { return QStringLiteral("dfuDownloader"); }
    static QString toolName() { return QStringLiteral("DFU Downloader"); }

    // Takes ownership of the data.
    explicit DFUFlashCommand(ShellFlashCommandData* p_pkData);
    DFUFlashCommand(const DFUFlashCommand& other);
    ~DFUFlashCommand() override;

    static FlashCommand* createDfuCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // The version dfu-util prints first ("dfu-util 0.11" gives "0.11"); empty
    // when it cannot be run.
    static QString toolVersion();

    FlashTypes::CommandType getType() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // "-d" and "vid:pid" (four small hexadecimal digits each) after the
    // arguments; nothing without a device or with an id of 0. Never false.
    bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                  QStringList& p_kArguments) const override;
    // "--verbose" in front (shown by the details only).
    bool specificParameters(QStringList& p_kArguments) const override;
    bool prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                             const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                             const QStringList& p_kArguments, QString& p_sErrorText) const override;
    bool terminateShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                               const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                               QString& p_sErrorText) const override;

    // Logs one output line; a progress-bar line sets the progress.
    void logParser(const QString& p_sLine, CallbackData& p_kData) const;
};
