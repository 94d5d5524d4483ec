// The base class of every command of a flash file: the common command data,
// the run of one command (scan blocking, precondition, attempts and retries),
// the registry of command kinds by tool id, and the ${key} references of a
// command's texts with their substitution and checks.
#pragma once

#include "FlashTypes.h"
#include "JsonObject.h"
#include "JsonObjectList.h"
#include "SharedPointer.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

class FlashConfiguration;
class FlashDevice2;
class FlashRunner;
class FlashVersion;

class FlashCommand : public QObject
{
    Q_OBJECT
public:
    // One ${key} or ${key,option} reference; the option is empty for a
    // reference without selector. Ordered by key, then option.
    struct CommandParameter
    {
        CommandParameter(const QString& p_sKey, const QString& p_sOption);
        bool operator<(const CommandParameter& other) const;
        bool operator==(const CommandParameter& other) const;

        QString m_sKey;
        QString m_sOption;
    };
    typedef std::set<CommandParameter> CommandParameterSet;

    // The data every command has: description, precondition with its
    // references and script form, skip-on-failure and block-scan flags.
    struct FlashCommandData
    {
        // Fills the references and the escaped precondition from the precondition.
        FlashCommandData(QString p_sDescription, QString p_sPrecondition, bool p_bSkipOnFailure,
                         bool p_bBlockScan);
        FlashCommandData(const FlashCommandData& other) = default;

        QString m_sDescription;
        CommandParameterSet m_kPreconditionParameters;
        QString m_sEscapedPrecondition;
        QString m_sPrecondition;
        bool m_bSkipOnFailure : 1;
        bool m_bBlockScan : 1;
    };

    // A kind's factory: a new command from one command entry, or null after
    // logging why. The caller owns the result.
    typedef FlashCommand* (*Factory)(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);

    // Results of performCommand.
    enum PerformResult
    {
        PerformSuccess = 0,
        PerformError = 1,
        PerformNonFatal = 2,
        PerformCancelled = 3,
        PerformRetry = 4
    };
    // Results of execute.
    enum ExecuteResult
    {
        ExecuteSuccess = 0,
        ExecuteSkipped = 1,
        ExecuteError = 2,
        ExecuteNonFatal = 3,
        ExecuteCancelled = 4
    };

    // Takes ownership of the data; null gives an empty description, the
    // precondition "true" and no flags.
    explicit FlashCommand(FlashCommandData* p_pkData);
    // Same group key and a deep copy of the data; no parent.
    FlashCommand(const FlashCommand& other);
    ~FlashCommand() override;

    virtual QString getUserFriendlyCommand(const SharedPointer<FlashRunner>& p_kRunner) const;
    virtual QString getUserFriendlyCommand(const FlashConfiguration& p_kConfig) const;
    // The text logs name the command by during a run (may be null).
    virtual QString getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const = 0;
    // The same text before a run, references resolved against the configuration.
    virtual QString getLogCommand(const FlashConfiguration& p_kConfig) const = 0;
    virtual QString getDetails(const FlashConfiguration& p_kConfig) const;
    virtual FlashTypes::CommandType getType() const = 0;
    virtual bool isMandatory() const = 0;
    // Milliseconds; all 64 bits set means no time-out.
    virtual unsigned long long getTimeout() const = 0;
    // The references of the command's texts (the base: the precondition's).
    virtual CommandParameterSet getParameterKeys() const;
    virtual bool hasParameter(const QString& p_sKey) const;
    virtual bool hasParameter(const QString& p_sKey, const QString& p_sOption) const;

    // One walk of the reference checks over a configuration's commands in
    // slot order; a variable's sub-command is checked within the check of
    // the command that sets the variable.
    struct ParameterCheck
    {
        // A walk for the first problem of each command, or for every problem
        // of every command. A walk for every problem is the editor's trial
        // of an edit: it logs nothing.
        explicit ParameterCheck(bool p_bEveryProblem)
            : m_bEveryProblem(p_bEveryProblem)
        {
        }
        // Records a problem of the command being checked; true when its
        // check goes on behind it.
        bool report(const QString& p_sProblem)
        {
            m_kProblems << p_sProblem;
            return m_bEveryProblem;
        }

        bool m_bEveryProblem;
        // The variables the commands checked so far define.
        std::set<QString> m_kDefined;
        // Those among them whose first setting command has a problem, with
        // its first problem (walks for every problem only): a command that
        // uses such a variable has a problem too, told by that cause, so
        // that a missing image is named where it stops a variable, and the
        // order of setter and user is still checked behind it.
        std::map<QString, QString> m_kBrokenSetters;
        // The problems found, in the order found.
        QStringList m_kProblems;
    };

    // The command's part of a check walk: its references (the base: those
    // of getParameterKeys()), and the variables it defines.
    virtual void checkCommand(const FlashConfiguration& p_kConfig, ParameterCheck& p_kCheck) const;
    // Checks every reference of the set in set order: a predefined key
    // passes; any other key must name a parameter of the configuration whose
    // option in effect reads (a selector first, its value naming the option);
    // a variable must be defined by a command before.
    virtual void checkReferences(const FlashConfiguration& p_kConfig,
                                 const CommandParameterSet& p_kReferences, ParameterCheck& p_kCheck) const;
    // The first problem of the command (checkCommand) for the configuration,
    // the variables defined so far in and out; null when it has none.
    QString checkParameters(const FlashConfiguration& p_kConfig,
                            std::set<QString>& p_kDefinedVariables) const;
    // The first problem of the references (checkReferences); null when none.
    QString checkParameters(const FlashConfiguration& p_kConfig, const CommandParameterSet& p_kReferences,
                            std::set<QString>& p_kDefinedVariables) const;
    // The command entry of a version 3.0 flash file, built on getJsonBase().
    virtual JsonObject toJson() const = 0;
    virtual QString getToolId() const = 0;
    virtual QString getToolParameters() const = 0;
    virtual QSharedPointer<FlashCommand> clone() const = 0;
    // One attempt of the command's work (PerformResult codes).
    virtual int performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                               const SharedPointer<FlashDevice2>& p_kDevice, unsigned long long p_ullAttempt,
                               QString& p_sMessage) const = 0;
    // "group" (when set), "description", "precondition" (when not plain "true"
    // or skip on failure is set).
    virtual JsonObject getJsonBase() const;
    // The editor's field list of this command.
    virtual JsonObjectList getJsonEditorInterfaceImpl() const = 0;

    const QString& getGroup() const { return m_sGroup; }
    void setGroup(const QString& p_sGroup);
    const QString& getDescription() const;
    void setDescription(const QString& p_sDescription);
    const QString& getPrecondition() const;
    bool isSkipOnFailure() const;
    bool isBlockScan() const;
    // The precondition is not exactly "true".
    bool hasPrecondition() const;
    // Skip on failure is set and the precondition is not exactly "true".
    bool hasSkipPrecondition() const;

    // Runs the command on the flash's worker thread (ExecuteResult codes).
    int execute(const SharedPointer<FlashRunner>& p_kRunner,
                const SharedPointer<FlashDevice2>& p_kDevice) const;

    // The editor form with the description field set to this command's description.
    JsonObjectList getJsonEditorInterface() const;
    // The base of every kind's editor form: the description field.
    static JsonObjectList getJsonEditorInterfaceTemplate();

    // ---- Registry of command kinds ----
    // The registry starts empty: the command kinds enter it through the
    // commands layer's registration function, which the mains call.
    // False, keeping the registered factory, when the id is already present.
    static bool addCommandFactory(const char* p_pcToolId, Factory p_pfFactory);
    // The same keyed by the whole id, in the 8-bit local encoding as flash
    // files look it up: an id holding U+0000 is not cut there, so it never
    // names another kind.
    static bool addCommandFactory(const QString& p_sToolId, Factory p_pfFactory);
    // False when the id was not registered.
    static bool removeCommandFactory(const char* p_pcToolId);
    static bool removeCommandFactory(const QString& p_sToolId);
    // A command from an entry through the factory of its "tool"; null after
    // logging the reason.
    static QSharedPointer<FlashCommand> getCommandFromJson(const FlashVersion& p_kVersion,
                                                           const JsonObject& p_kEntry);
    // The common data of an entry, owned by the caller; null after logging.
    static FlashCommandData* getCommandData(const FlashVersion& p_kVersion, const JsonObject& p_kEntry);

    // ---- References ----
    // Adds every reference of the text to the set.
    static void addParameterKeys(const QString& p_sText, CommandParameterSet& p_kReferences);
    // Logs at WARNING that ${flash_dir} is deprecated and what to use
    // instead, once, when one of the commands refers to it. The readers call
    // it once per load: the reference checks say nothing, since the editor
    // runs them on every edit.
    static void warnDeprecatedReferences(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands);
    // Run-time substitution: device keys, flashDir, host keys, parameters and
    // variables of the run. Errors are joined by "\n" into p_psErrors.
    static QString replaceParameters(FlashRunner& p_kRunner, const QString& p_sText, bool* p_pbOk = nullptr,
                                     QString* p_psErrors = nullptr);
    // Configuration-time substitution (no device keys).
    static QString replaceParameters(const FlashConfiguration& p_kConfig, const QString& p_sText,
                                     bool* p_pbOk = nullptr);

protected:
    const FlashCommandData& getData() const { return *m_pkData; }
    // The line a failed attempt is logged with: "Command `<log command>`
    // failed", followed by ": " and the reason when one is given; null when
    // the command has no log text.
    QString getFailureText(const SharedPointer<FlashRunner>& p_kRunner, const QString& p_sReason) const;

private:
    static std::map<QByteArray, Factory>& factories();
    static bool addFactory(const QByteArray& p_kKey, Factory p_pfFactory);

    QString m_sGroup;
    FlashCommandData* m_pkData;
};
