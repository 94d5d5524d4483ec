// Writes the firmware image (IFWI) and, optionally, an OS image onto a SoC
// waiting in its firmware download mode. While the on-demand flag is set the
// download runs in-process through trelk-dldr-api, with up to three tries;
// otherwise the command runs the library's console front end trelkburn as an
// outside program with nine arguments. Both ways hand the library's status
// messages (or trelkburn's output lines) to one line parser that logs them
// and turns progress messages into the command's progress.
#pragma once

#include "ShellCallbackData.h"
#include "ShellFlashCommand.h"

class TrelkFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    // The adaptor of the line parser; its extra value is the progress offset
    // of the run: 0 at first, 100 once the status "PASS" was parsed.
    typedef ShellCallbackData<TrelkFlashCommand, const QString&, unsigned long long> CallbackData;

    static QString toolId() { return QStringLiteral("trelkDownloader"); }
    static QString toolName() { return QStringLiteral("Trelk Downloader"); }

    // The description of a command that brings none of its own.
    static const QString DEFAULT_DESCRIPTION;

    // The fixed constructor (legacy XML files, the clean-eMMC run): its data
    // comes from buildShellFlashCommandData, its description is the default.
    TrelkFlashCommand(const QString& p_sIfwi, const QString& p_sIfwiDnx, const QString& p_sOs,
                      const QString& p_sOsDnx, const QString& p_sGpFlag, const QString& p_sXxrDnx,
                      const QString& p_sSoftFuse, bool p_bWipeIfwi);
    // Takes ownership of the data (the factory's constructor).
    explicit TrelkFlashCommand(ShellFlashCommandData* p_pkData);
    TrelkFlashCommand(const TrelkFlashCommand& other);
    ~TrelkFlashCommand() override;

    // The factory of "trelkDownloader" entries; null after logging why.
    static FlashCommand* createTrelkCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    // The fixed constructor as a plain function returning a new command owned
    // by the caller, for the flash-file model's XML reader. Null, after the
    // factory's message, when the IFWI, the IFWI DnX or the GP flag is empty.
    static FlashCommand* constructTrelkCommand(const QString& p_sIfwi, const QString& p_sIfwiDnx,
                                               const QString& p_sOs, const QString& p_sOsDnx,
                                               const QString& p_sGpFlag, const QString& p_sXxrDnx,
                                               const QString& p_sSoftFuse, bool p_bWipeIfwi);
    // The data of every firmware-download command: "trelkburn" with the eight
    // stored arguments (IFWI DnX, IFWI, OS DnX, OS, GP flag, XXR DnX or
    // "none", soft fuse or "none", wipe "1"/"0"), 180000 ms, one try,
    // mandatory; no common data.
    static ShellFlashCommandData*
    buildShellFlashCommandData(const QString& p_sIfwi, const QString& p_sIfwiDnx, const QString& p_sOs,
                               const QString& p_sOsDnx, const QString& p_sGpFlag, const QString& p_sXxrDnx,
                               const QString& p_sSoftFuse, bool p_bWipeIfwi);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // The library's version, "unknown" when no download object can be made.
    static QString toolVersion();

    QString getDetails(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    // In-process while the on-demand flag is set, else trelkburn.
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sErrorText) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;
    bool isFlashOnlyCommand() const override;
    // The SoC serial (or "-1") in front; position 5 takes the GP flag of the
    // settings when they force it. False without a device.
    bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                  QStringList& p_kArguments) const override;
    // trelkburn's path whatever the id; null while the on-demand flag is set.
    QString getAbsoluteProgramPath(const SharedPointer<FlashRunner>& p_kRunner,
                                   const QString& p_sToolId) const override;
    bool prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                             const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                             const QStringList& p_kArguments, QString& p_sErrorText) const override;
    bool terminateShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                               const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                               QString& p_sErrorText) const override;

    // The in-process run.
    int performCommandInternal(const SharedPointer<FlashRunner>& p_kRunner,
                               const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                               QString& p_sErrorText) const;
    // Logs one status message or output line and sets the progress.
    void logParser(const QString& p_sLine, CallbackData& p_kData) const;
};
