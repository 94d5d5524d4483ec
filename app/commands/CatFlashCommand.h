// Reads the file named by a file or temporary-file parameter and delivers
// its content as text or as hexadecimal digits, mostly as the sub-command of
// a variable. It fits wherever an outside-program command is expected but
// starts no program: one attempt is one read of the file.
#pragma once

#include "ShellFlashCommand.h"

class CatFlashCommand : public ShellFlashCommand
{
    Q_OBJECT
public:
    enum CatMode
    {
        Ascii = 0,
        Hex = 1
    };

    static QString toolId() { return QStringLiteral("cat"); }
    static QString toolName() { return QStringLiteral("Cat"); }

    // The largest file read in ascii mode, and in hex mode (whose text is
    // twice the file): one byte array must hold the output.
    static const qint64 MAX_ASCII_SIZE;
    static const qint64 MAX_HEX_SIZE;

    // Takes ownership of the shell data.
    CatFlashCommand(ShellFlashCommandData* p_pkData, const QString& p_sSource, CatMode p_eMode);
    CatFlashCommand(const CatFlashCommand& other);
    ~CatFlashCommand() override;

    static FlashCommand* createCatCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);
    static JsonObjectList getJsonEditorInterfaceTemplate();
    // "ascii", "hex".
    static QString getModeName(CatMode p_eMode);

    QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const override;
    QString getLogCommand(const FlashConfiguration& p_kConfig) const override;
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
                       QString& p_sMessage) const override;
    JsonObjectList getJsonEditorInterfaceImpl() const override;
    // The base check, then the source must name a file or temporary-file
    // parameter.
    void checkReferences(const FlashConfiguration& p_kConfig, const CommandParameterSet& p_kReferences,
                         ParameterCheck& p_kCheck) const override;
    bool isFlashOnlyCommand() const override;
    // Reads the file: 0 with the content in p_pkOutput, or 1 with the reason.
    int performCommandWithOutputBuffer(const SharedPointer<FlashRunner>& p_kRunner,
                                       const SharedPointer<FlashDevice2>& p_kDevice,
                                       unsigned long long p_ullAttempt, QString& p_sMessage,
                                       QByteArray* p_pkOutput) const override;

    const QString& getSource() const { return source; }
    CatMode getMode() const { return mode; }

private:
    QString source;
    CatMode mode;
};
