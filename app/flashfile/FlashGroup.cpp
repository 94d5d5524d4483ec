/*
 * Builds a group's member set: addCommand keys each command by its address and keeps only a weak
 * reference, so the group never keeps a command alive, and cloneWithoutCommandSet copies the three
 * texts into a fresh group whose set is empty.
 */
#include "FlashGroup.h"

#include "FlashCommand.h"

FlashGroup::FlashGroup(const QString& p_sId, const QString& p_sName, const QString& p_sDescription)
    : m_sId(p_sId)
    , m_sName(p_sName)
    , m_sDescription(p_sDescription)
{
}

FlashGroup::~FlashGroup() = default;

void FlashGroup::addCommand(QSharedPointer<FlashCommand> p_kCommand)
{
    const FlashCommand* key = p_kCommand.data();
    auto it = m_kCommands.find(key);
    // A live entry already held at the same address is left alone, so adding a command again
    // changes nothing.
    if (it == m_kCommands.end()) {
        m_kCommands.emplace(key, p_kCommand.toWeakRef());
    } else if (it->second.isNull()) {
        // A command that died left its address free for this one.
        it->second = p_kCommand.toWeakRef();
    }
}

QSharedPointer<FlashGroup> FlashGroup::cloneWithoutCommandSet() const
{
    return QSharedPointer<FlashGroup>(new FlashGroup(m_sId, m_sName, m_sDescription));
}
