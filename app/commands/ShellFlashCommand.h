// A command that runs one outside program (a tool) with arguments, a
// time-out, a number of tries, a mandatory flag and an optional success
// condition. It serves every user tool of the external-tool registry as it
// is, and it is the base of the tool commands (fastboot, adb, cat, ...),
// which change one attempt through the virtual operations it adds.
#pragma once

#include <FlashCommand.h>

#include <QByteArray>
#include <QStringList>

class ShellProcess;

class ShellFlashCommand : public FlashCommand
{
    Q_OBJECT
public:
    // Everything a shell command was configured with.
    struct ShellFlashCommandData
    {
        // Stores the values and escapes the success condition into a script,
        // collecting its references.
        ShellFlashCommandData(FlashCommand::FlashCommandData* p_pkCommandData, const QString& p_sTool,
                              const QStringList& p_kArgs, unsigned long long p_ullTimeout,
                              unsigned long long p_ullRetry, const QString& p_sSuccessCondition,
                              bool p_bMandatory);
        // Copies every field but the common data, which stays null.
        ShellFlashCommandData(const ShellFlashCommandData& other);
        ShellFlashCommandData& operator=(const ShellFlashCommandData&) = delete;

        // Handed to the FlashCommand base at construction, which owns it
        // from then on; null afterwards.
        FlashCommand::FlashCommandData* commandData;
        QString tool;
        QStringList args;
        // Milliseconds per attempt; all 64 bits set: no time-out.
        unsigned long long timeout;
        // Attempts 1 up to and including retry are allowed.
        unsigned long long retry;
        QString successCondition;
        QString escapedSuccessCondition;
        CommandParameterSet successConditionParameters;
        bool mandatory;
    };

    // No time-out.
    static constexpr unsigned long long NO_TIMEOUT = 0xFFFFFFFFFFFFFFFFull;

    // Takes ownership of the data; its common data goes to the base.
    explicit ShellFlashCommand(ShellFlashCommandData* p_pkData);
    ShellFlashCommand(const ShellFlashCommand& other);
    ~ShellFlashCommand() override;

    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
    QString getDetails(const FlashConfiguration& p_kConfig) const override;
    FlashTypes::CommandType getType() const override;
    bool isMandatory() const override;
    unsigned long long getTimeout() const override;
    CommandParameterSet getParameterKeys() const override;
    JsonObject toJson() const override;
    QString getToolId() const override;
    QString getToolParameters() const override;
    QSharedPointer<FlashCommand> clone() const override;
    int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                       const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                       QString& p_sErrorText) const override;
    JsonObject getJsonBase() const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;

    // True for a command that cannot serve as a variable's sub-command.
    virtual bool isFlashOnlyCommand() const;
    // One attempt; the merged output goes to p_pkOutput when it is given.
    virtual int performCommandWithOutputBuffer(const SharedPointer<FlashRunner>& p_kRunner,
                                               const SharedPointer<FlashDevice2>& p_kDevice,
                                               unsigned long long p_ullAttempt, QString& p_sErrorText,
                                               QByteArray* p_pkOutput) const;
    // Adds the device's arguments to the expanded list; false when the
    // device cannot be addressed.
    virtual bool deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                          QStringList& p_kArguments) const;
    // Adds the tool's fixed, device-independent arguments.
    virtual bool specificParameters(QStringList& p_kArguments) const;
    // The tool's path from the run's external-tool registries; null when
    // none knows it.
    virtual QString getAbsoluteProgramPath(const SharedPointer<FlashRunner>& p_kRunner,
                                           const QString& p_sToolId) const;
    // The tool's own success test after a normal end.
    virtual bool isSuccess(ShellProcess* p_pkProcess, const QString& p_sProgram,
                           const QStringList& p_kArguments) const;
    virtual bool prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                                     const SharedPointer<FlashDevice2>& p_kDevice, ShellProcess* p_pkProcess,
                                     const QStringList& p_kArguments, QString& p_sErrorText) const;
    virtual bool terminateShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                                       const SharedPointer<FlashDevice2>& p_kDevice,
                                       ShellProcess* p_pkProcess, QString& p_sErrorText) const;
    // The tool's own reason for a failed attempt, put at the end of the line
    // that reports the failure (shown through OutsideText::forLine() with a
    // bound of kMaxFailureReasonLength characters): the last line it wrote to
    // its error output that is not blank, as written; empty when there is
    // none.
    virtual QString getFailureReason(ShellProcess* p_pkProcess) const;
    static const int kMaxFailureReasonLength = 200;

    const ShellFlashCommandData& getShellData() const { return *m_pkShellData; }
    int getCaptureFlags() const { return m_iCaptureFlags; }

    // Reads the shell keys of a command entry; null after logging why.
    // With p_bWithoutArgs "args" is not read.
    static ShellFlashCommandData* getShellCommandData(const FlashVersion& p_kVersion,
                                                      const JsonObject& p_kEntry, bool p_bWithoutArgs);
    // The factory of every user tool: a plain shell command.
    static FlashCommand* createShellCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // The arguments as one "args" text that Utils::splitArguments splits
    // back into the same list: each argument in double quotes, an inner
    // double quote as \", trailing backslashes after the closing quote.
    static QString joinArguments(const QStringList& p_kArguments);
    // Each argument in double quotes, joined by blanks, nothing escaped.
    static QString quoteArguments(const QStringList& p_kArguments);

protected:
    void setCaptureFlags(int p_iFlags) { m_iCaptureFlags = p_iFlags; }
    // 1 for a mandatory command, 2 for another.
    int defaultFailure() const;

private:
    ShellFlashCommandData* m_pkShellData;
    int m_iCaptureFlags;
};
