// One configuration of a flash file: its start state, chosen parameter
// options, attached groups and command slots aligned with the file's master
// command list; its substitution of ${key} references without a run, and the
// command loop of one flash.
#pragma once

#include "DeviceState.h"
#include "JsonObject.h"
#include "JsonObjectList.h"
#include "SharedPointer.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWeakPointer>

#include <list>
#include <map>
#include <set>
#include <vector>

class FlashCommand;
class FlashDevice2;
class FlashFileManager;
class FlashGroup;
class FlashParameter;
class FlashParameterValue;
class FlashRunner;

class FlashConfiguration : public QObject
{
    Q_OBJECT
public:
    // What a run does with a command whose group the configuration does not attach.
    enum UnknownGroupBehavior
    {
        Enabled = 0, // the command runs (files 2.x and 1.0)
        Disabled = 1 // the command is skipped (files 3.0, console driver, editor)
    };

    // An attached group with its current and default on/off states.
    struct Group
    {
        QSharedPointer<FlashGroup> m_kGroup;
        bool m_bEnabled;
        bool m_bDefault;
    };

    FlashConfiguration(DeviceState p_eStartState, UnknownGroupBehavior p_eBehavior, const QString& p_sId,
                       const QString& p_sName, const QString& p_sDescription, const QString& p_sBrief,
                       const QString& p_sDocumentation, bool p_bHiddenToEndUser,
                       const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                       const std::map<QString, QString>& p_kParameterValues);
    ~FlashConfiguration() override;

    // ---- Plain accessors ----
    const QString& getID() const { return m_sId; }
    const QString& getName() const { return m_sName; }
    const QString& getDescription() const { return m_sDescription; }
    const QString& getBrief() const { return m_sBrief; }
    const QString& getRawDocumentation() const { return m_sDocumentation; }
    DeviceState getStartState() const { return m_eStartState; }
    bool isHiddenToEndUser() const { return m_bHiddenToEndUser; }
    UnknownGroupBehavior getUnknownGroupBehavior() const { return m_eBehavior; }
    const std::map<QString, QSharedPointer<FlashParameter>>& getParameters() const { return m_kParameters; }
    const std::map<QString, QString>& getParameterValues() const { return m_kParameterValues; }
    const std::vector<QSharedPointer<FlashCommand>>& getCommands() const { return m_kCommands; }
    bool hasDocumentation() const;
    bool hasGroups() const;

    void setStartState(DeviceState p_eState);
    void setDescription(const QString& p_sDescription);
    void setBrief(const QString& p_sBrief);
    // Replaces the raw documentation and forgets the expanded link.
    void setDocumentation(const QString& p_sDocumentation);

    // ---- Parameters and chosen options ----
    QSharedPointer<FlashParameter> getParameter(const QString& p_sKey) const;
    // The chosen option id; null when none is chosen.
    QString getParameterValueId(const QString& p_sKey) const;
    // The option in effect: the chosen one, else the parameter's only option.
    QSharedPointer<FlashParameterValue> getParameterValue(const QString& p_sKey) const;
    QSharedPointer<FlashParameterValue> getParameterValue(const QString& p_sKey,
                                                          const QString& p_sOptionId) const;
    // Inserts or replaces; drops a choice the new parameter does not offer;
    // null removes the parameter and its choice.
    void setParameter(const QString& p_sKey, const QSharedPointer<FlashParameter>& p_kParameter);
    void setParameters(const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters);
    // A null id removes the choice; anything else (also empty) is stored unchecked.
    void setParameterValue(const QString& p_sKey, const QString& p_sOptionId);

    // ---- Command slots ----
    void appendCommand(const QSharedPointer<FlashCommand>& p_kCommand);
    bool setCommand(unsigned p_uIndex, const QSharedPointer<FlashCommand>& p_kCommand);
    bool removeCommand(unsigned p_uIndex);
    void swapCommands(unsigned p_uA, unsigned p_uB);
    void resizeCommandsList(unsigned p_uCount);
    QSharedPointer<FlashCommand> getCommand(unsigned p_uIndex) const;
    // The number of non-null slots.
    unsigned getCommandsCount() const;

    // ---- Groups ----
    // Attaches the group with both states set; an id already attached keeps its record.
    void attachGroup(QSharedPointer<FlashGroup> p_kGroup, bool p_bEnabled);
    std::list<Group> getGroupsStatus() const;
    const std::map<QString, Group>& getGroups() const { return m_kGroups; }
    void setGroupEnabled(const QString& p_sId, bool p_bEnabled);
    JsonObjectList getJsonGroupInterface() const;
    JsonObjectList getJsonGroupDefaultInterface() const;
    void setJsonGroupInterfaceResult(const JsonObject& p_kAnswer);

    // ---- Owning file ----
    void setFlashFileManager(const QSharedPointer<FlashFileManager>& p_kManager);
    QSharedPointer<FlashFileManager> getFlashFileManager() const;
    // The file's build properties while the caller holds the file; an empty
    // map once it is gone.
    const QVariantMap& getBuildProperties() const;

    // ---- Copies ----
    // A copy bound to an already-cloned command list and groups; null when
    // the slot counts differ. Parameters are cloned.
    QSharedPointer<FlashConfiguration>
    clone(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands,
          const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups) const;
    // A deep copy under a new id and name, without owning file.
    QSharedPointer<FlashConfiguration> clone(const QString& p_sId, const QString& p_sName) const;
    QSharedPointer<FlashConfiguration> clone() const;

    // The configuration entry of a version 3.0 file (without "default").
    JsonObject toJson(const std::map<QString, QSharedPointer<FlashGroup>>& p_kFileGroups) const;

    // ---- Substitution without a run ----
    QString replaceParameters(const QString& p_sText, const std::map<QString, QString>& p_kPredefined,
                              QStringList& p_kErrors) const;
    QString replaceParameters(const QString& p_sText, const std::map<QString, QString>& p_kPredefined,
                              bool* p_pbOk) const;
    QString replaceParameters(const QString& p_sText, QStringList& p_kErrors) const;
    QString replaceParameters(const QString& p_sText, bool* p_pbOk) const;

    // ---- Validation, documentation and details ----
    // The first reason why the configuration cannot run: a chosen option the
    // reader refuses (checkChoice, in key order), then each command's
    // references in slot order; null when it is sound.
    QString getError() const;

    // What the configuration reader refuses in one choice (parameter key,
    // chosen option id) of a configuration among the file's parameters.
    enum ChoiceProblem
    {
        NoChoiceProblem,
        ChoiceOfUnknownParameter,
        ChoiceOfUnknownOption,
        ChoiceOfFaultyOption // the option's own error, e.g. a missing file
    };
    // The reader's text for a choice it refuses ("Invalid parameter key ...",
    // "Invalid parameter value '...' for ...", "Invalid parameter ... : ...");
    // null when it reads. The kind of problem goes to p_peProblem when given.
    static QString checkChoice(const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                               const QString& p_sKey, const QString& p_sOptionId,
                               ChoiceProblem* p_peProblem = nullptr);
    // Every reason why a reader would refuse this configuration once written,
    // in the order a load meets them: each choice (checkChoice), then every
    // problem of every command in slot order, also behind a refused choice
    // and behind a command's first problem. A variable whose first setter
    // has a problem counts as defined by it, and each use of it has that
    // problem too (a missing image is blamed, not the order). Nothing is
    // logged. Empty when the configuration reads back.
    QStringList getLoadErrors() const;
    // One entry per command slot: the variables its command is the first to
    // define in getLoadErrors' walk (a set-variable command's variable, also
    // one whose setter has a problem), so that the commands after it may use
    // them. Empty for the other slots.
    std::vector<std::set<QString>> getVariablesSetBySlot() const;
    // The documentation as a link: references to appName and appVersion
    // expanded; an http(s) address or a file: link stays as it is, any
    // other text is a local path, taken against the flash file's folder (the
    // working folder without a file).
    // Computed on the first call and kept; main thread only.
    const QString& getDocumentation() const;
    // The configuration and its commands as a multi-line text for logs.
    QString getDetails() const;

    // ---- Run ----
    // The commands this run executes, in slot order (group switches applied).
    virtual bool getExecutionCommands(const SharedPointer<FlashRunner>& p_kRunner,
                                      std::vector<QSharedPointer<FlashCommand>>& p_kList) const;
    // Runs the configuration's commands; returns a FlashTypes::FlashStatus.
    // p_kLastCommand receives the last command the loop reached.
    int execute(const SharedPointer<FlashRunner>& p_kRunner, const SharedPointer<FlashDevice2>& p_kDevice,
                QSharedPointer<FlashCommand>& p_kLastCommand) const;

private:
    // Hands the reader's text of every chosen option it refuses to the sink,
    // in key order; the sink answers whether to go on.
    template <class Sink> void checkChoices(Sink p_kSink) const;
    // The variables with a default value: defined before any command runs.
    std::set<QString> initiallyDefinedVariables() const;
    // Checks each command's references in slot order, variables with a
    // default value defined from the start and the others once a command sets
    // them; hands each non-empty slot, its problems (its first only unless
    // every problem is asked for; empty when none) and the variables defined
    // after it to the sink, which answers whether to go on.
    template <class Sink> void checkCommands(bool p_bEveryProblem, Sink p_kSink) const;
    // Whether a command's group lets it run in this configuration.
    bool isCommandEnabledByGroup(const FlashCommand& p_kCommand) const;
    void setGroupEnabled(std::map<QString, Group>::iterator p_kIt, bool p_bEnabled);

    QString m_sId;
    QString m_sName;
    std::map<QString, QSharedPointer<FlashParameter>> m_kParameters;
    std::map<QString, QString> m_kParameterValues;
    std::vector<QSharedPointer<FlashCommand>> m_kCommands;
    DeviceState m_eStartState;
    QString m_sDescription;
    QString m_sBrief;
    QString m_sDocumentation;
    mutable QString m_sDocumentationLink;
    bool m_bHiddenToEndUser;
    QWeakPointer<FlashFileManager> m_kManager;
    UnknownGroupBehavior m_eBehavior;
    std::map<QString, Group> m_kGroups;
};

typedef QSharedPointer<FlashConfiguration> FlashConfigurationPtr;
Q_DECLARE_METATYPE(FlashConfigurationPtr)

// The option one reference uses: the given option, else the parameter's only
// option, else the configuration's choice; null when there is none.
QSharedPointer<FlashParameterValue> optionInEffect(const FlashParameter& p_kParameter,
                                                   const QString& p_sOption,
                                                   const FlashConfiguration& p_kConfig);
// Resolves the option one reference uses into p_kValue and checks it: the
// given option, else the parameter's only option, else the configuration's
// choice. Returns the first problem, or a null text.
QString checkParameter(QSharedPointer<FlashParameter> p_kParameter, const QString& p_sOption,
                       QSharedPointer<FlashParameterValue>& p_kValue, const FlashConfiguration& p_kConfig,
                       std::set<QString>& p_kDefinedVariables);
