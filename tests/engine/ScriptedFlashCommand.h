// A command kind for tests whose attempts return scripted codes. Its entry:
// "tool": "scripted", "codes": the result of each attempt (the last one
// repeats), optional "logCommand" (absent: a null log command), "message"
// (a text the command fills on every attempt) and "cancelOnAttempt" (the
// attempt that cancels the run), plus the common keys.
#pragma once

#include <FlashCommand.h>
#include <FlashRunner.h>
#include <FlashVersion.h>
#include <JsonObject.h>

#include <QVariantList>

#include <vector>

namespace enginetest {

class ScriptedFlashCommand : public FlashCommand
{
public:
    static const char* toolId() { return "scripted"; }

    // Enters the kind into the command registry once per process.
    static void registerKind()
    {
        static const bool registered = addCommandFactory(toolId(), &ScriptedFlashCommand::create);
        (void)registered;
    }

    static FlashCommand* create(const FlashVersion& version, const JsonObject& entry)
    {
        FlashCommandData* data = getCommandData(version, entry);
        if (data == nullptr) {
            return nullptr;
        }
        auto* command = new ScriptedFlashCommand(data);
        QVariantList codes;
        entry.getList(QStringLiteral("codes"), codes);
        for (const QVariant& code : codes) {
            command->m_codes.push_back(code.toInt());
        }
        entry.getString(QStringLiteral("logCommand"), command->m_logCommand);
        entry.getString(QStringLiteral("message"), command->m_message);
        entry.getUInt64(QStringLiteral("cancelOnAttempt"), command->m_ullCancelOnAttempt);
        return command;
    }

    // The attempt numbers performCommand was called with.
    const std::vector<unsigned long long>& attempts() const { return m_attempts; }

    QString getLogCommand(const SharedPointer<FlashRunner>&) const override { return m_logCommand; }
    QString getLogCommand(const FlashConfiguration&) const override { return m_logCommand; }
    FlashTypes::CommandType getType() const override { return FlashTypes::Shell; }
    bool isMandatory() const override { return true; }
    unsigned long long getTimeout() const override { return 0xFFFFFFFFFFFFFFFFull; }
    JsonObject toJson() const override { return getJsonBase(); }
    QString getToolId() const override { return QString::fromLatin1(toolId()); }
    QString getToolParameters() const override { return QString(); }
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new ScriptedFlashCommand(*this));
    }
    int performCommand(const SharedPointer<FlashRunner>& runner, const SharedPointer<FlashDevice2>&,
                       unsigned long long attempt, QString& message) const override
    {
        m_attempts.push_back(attempt);
        if (attempt == m_ullCancelOnAttempt && runner) {
            runner->cancel();
        }
        if (!m_message.isNull()) {
            message = m_message;
        }
        if (m_codes.empty()) {
            return PerformError;
        }
        return m_codes[std::min<size_t>(attempt - 1, m_codes.size() - 1)];
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override { return getJsonEditorInterfaceTemplate(); }

private:
    explicit ScriptedFlashCommand(FlashCommandData* data)
        : FlashCommand(data)
    {
    }
    ScriptedFlashCommand(const ScriptedFlashCommand& other) = default;

    std::vector<int> m_codes;
    QString m_logCommand;
    QString m_message;
    // The attempt that cancels the run as it runs; 0: none.
    unsigned long long m_ullCancelOnAttempt = 0;
    mutable std::vector<unsigned long long> m_attempts;
};

} // namespace enginetest
