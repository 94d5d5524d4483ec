/*
 * Gives a variable parameter its single value object and its persistence. Each constructor ends in
 * the private one, which hands the value to the base under the null option id. Cloning copies the
 * value object, so a clone never shares its value or sub-command with the original. toJson starts
 * from the value's own JSON and adds the parameter's fields.
 */
#include "FlashVariable.h"

#include "FlashCommand.h"
#include "FlashVariableValue.h"

// Builds the value object from the loose parts, then delegates to the private constructor.
FlashVariable::FlashVariable(const QString& p_sKey, const QString& p_sName,
                             QSharedPointer<FlashCommand> p_kSubCommand, const QVariant& p_kDefaultValue,
                             const QRegExp& p_kFilter, const QString& p_sComputedValue,
                             const QString& p_sDescription)
    : FlashVariable(
        p_sKey, p_sName,
        QSharedPointer<FlashVariableValue>(new FlashVariableValue(
            std::move(p_kSubCommand), p_kDefaultValue, p_kFilter, p_sComputedValue, p_sDescription)))
{
}

FlashVariable::FlashVariable(const QString& p_sKey, const QString& p_sName,
                             const QSharedPointer<FlashVariableValue>& p_kValue)
    : FlashParameter(Variable, p_sKey, p_sName)
    , m_kValue(p_kValue)
{
    // Registers the value as the variable's one option, under a null QString id, so option lookups
    // in the base class reach it.
    insertValue(QString(), m_kValue);
}

FlashVariable::~FlashVariable() = default;

QSharedPointer<FlashParameter> FlashVariable::clone() const
{
    // Routes through the virtual cloneVariable, so a subclass that overrides it is copied the same
    // way through either entry point.
    return cloneVariable();
}

JsonObject FlashVariable::toJson(const QString& p_sDir) const
{
    // The value writes its own fields first; "type" and "name" are then set over any keys of the
    // same name.
    JsonObject json = m_kValue->toJson(p_sDir);
    json.setValue(QStringLiteral("type"), getTypeName(Variable));
    json.setValue(QStringLiteral("name"), getName());
    return json;
}

QSharedPointer<FlashVariable> FlashVariable::cloneVariable() const
{
    // The value is deep-copied, sub-command included, so the copy's run cells are keyed by a
    // different object.
    return QSharedPointer<FlashVariable>(
        new FlashVariable(getId(), getName(), m_kValue->cloneVariableValue()));
}

QSharedPointer<FlashVariableValue> FlashVariable::getVariableValue() const
{
    return m_kValue;
}
