// A named group of commands that configurations switch on or off.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <map>

class FlashCommand;

class FlashGroup : public QObject
{
    Q_OBJECT
public:
    // Weak references keyed by the command object's address when it was
    // added, so the order never changes while members expire.
    typedef std::map<const FlashCommand*, QWeakPointer<FlashCommand>> CommandSet;

    FlashGroup(const QString& p_sId, const QString& p_sName, const QString& p_sDescription);
    ~FlashGroup() override;

    // Records the command as a member; a command added twice is held once.
    void addCommand(QSharedPointer<FlashCommand> p_kCommand);
    // A new group with the same texts and no commands.
    QSharedPointer<FlashGroup> cloneWithoutCommandSet() const;

    const QString& getId() const { return m_sId; }
    const QString& getName() const { return m_sName; }
    const QString& getDescription() const { return m_sDescription; }
    const CommandSet& getCommands() const { return m_kCommands; }

private:
    QString m_sId;
    QString m_sName;
    QString m_sDescription;
    CommandSet m_kCommands;
};
