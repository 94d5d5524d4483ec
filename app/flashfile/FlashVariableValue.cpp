/*
 * Holds the one value of a variable. It keeps a default and the parts used to compute a value from
 * a sub-command's output. The value for a run lives in the run's storage map, in a cell keyed by
 * this object's address. getVariant and setValue create that cell on first use, and later reads
 * and writes go to it. The default value stays on the object, so it is what getValue() without a
 * runner reports.
 */
#include "FlashVariableValue.h"

#include "FlashCommand.h"
#include "FlashRunner.h"
#include "FlashVariableValueStorage.h"

#include <QRegularExpression>

namespace {

// An optional caret, then optionally a dot-star bare or in parentheses, then
// an optional dollar: patterns that match every output.
bool isMatchAllPattern(const QString& p_sPattern)
{
    // Built once and shared by all calls. Example: "", ".*", "(.*)", "^.*$" and "^(.*)$" match,
    // while "^a.*" does not.
    static const QRegularExpression kMatchAll(QStringLiteral("^\\^?(?:\\(\\.\\*\\)|\\.\\*)?\\$?$"));
    return kMatchAll.match(p_sPattern).hasMatch();
}

} // namespace

FlashVariableValue::FlashVariableValue(QSharedPointer<FlashCommand> p_kSubCommand,
                                       const QVariant& p_kDefaultValue, const QRegExp& p_kFilter,
                                       const QString& p_sComputedValue, const QString& p_sDescription)
    : FlashParameterValue(QString(), p_sDescription)
    , m_kSubCommand(std::move(p_kSubCommand))
    , m_kDefaultValue(p_kDefaultValue)
    , m_kFilter(p_kFilter)
    , m_sComputedValue(p_sComputedValue)
{
}

FlashVariableValue::~FlashVariableValue() = default;

QString FlashVariableValue::getValue() const
{
    return m_kDefaultValue.toString();
}

QString FlashVariableValue::getValue(FlashRunner& p_kRunner)
{
    return getVariant(p_kRunner).toString();
}

QString FlashVariableValue::getError() const
{
    return QString();
}

FlashParameter::Type FlashVariableValue::getParameterType() const
{
    return FlashParameter::Variable;
}

QSharedPointer<FlashParameterValue> FlashVariableValue::clone() const
{
    return cloneVariableValue();
}

JsonObject FlashVariableValue::toJson(const QString&) const
{
    JsonObject json;
    if (m_kSubCommand) {
        json.setValue(QStringLiteral("subCommand"), m_kSubCommand->toJson());
        // Filter and computed value are written only when they differ from the pair "$0" plus a
        // match-all filter. A value without a sub-command writes its computed value alone.
        if (m_sComputedValue != QLatin1String("$0") || !isMatchAllPattern(m_kFilter.pattern())) {
            json.setValue(QStringLiteral("filter"), m_kFilter.pattern());
            json.setValue(QStringLiteral("computedValue"), m_sComputedValue);
        }
    } else {
        json.setValue(QStringLiteral("computedValue"), m_sComputedValue);
    }
    json.setValue(QStringLiteral("description"), getDescription());
    json.setValue(QStringLiteral("value"), m_kDefaultValue);
    return json;
}

QVariant FlashVariableValue::getVariant(FlashRunner& p_kRunner)
{
    FlashRunner::StorageMap& storage = p_kRunner.getFlashStorage();
    // The key is this object's address, so each clone has a cell of its own in the same run. The
    // first read creates the cell with new, leaves it in the run's map and returns the default
    // value.
    const auto it = storage.find(this);
    if (it == storage.end()) {
        storage[this] = new FlashVariableValueStorage(m_kDefaultValue);
        return m_kDefaultValue;
    }
    // An entry of another storage kind is left in place, and the default value is returned
    // instead.
    const FlashVariableValueStorage* cell = dynamic_cast<const FlashVariableValueStorage*>(it->second);
    return cell ? cell->m_kValue : m_kDefaultValue;
}

void FlashVariableValue::setValue(FlashRunner& p_kRunner, const QVariant& p_kValue) const
{
    FlashRunner::StorageMap& storage = p_kRunner.getFlashStorage();
    const auto it = storage.find(this);
    // A first write creates the cell holding the given value; it does not go through the default
    // value first.
    if (it == storage.end()) {
        storage[this] = new FlashVariableValueStorage(p_kValue);
        return;
    }
    // When the entry is of another storage kind, it is kept as it is and the value is not stored.
    FlashVariableValueStorage* cell = dynamic_cast<FlashVariableValueStorage*>(it->second);
    if (cell) {
        cell->m_kValue = p_kValue;
    }
}

void FlashVariableValue::setDefaultValue(const QVariant& p_kValue)
{
    m_kDefaultValue = p_kValue;
}

const QRegExp& FlashVariableValue::getFilter() const
{
    return m_kFilter;
}

const QString& FlashVariableValue::getReplacement() const
{
    return m_sComputedValue;
}

const QSharedPointer<FlashCommand>& FlashVariableValue::getSubCommand() const
{
    return m_kSubCommand;
}

QSharedPointer<FlashVariableValue> FlashVariableValue::cloneVariableValue() const
{
    // A null sub-command stays null in the copy; otherwise the copy gets its own clone, so editing
    // one command leaves the other unchanged.
    return QSharedPointer<FlashVariableValue>(
        new FlashVariableValue(m_kSubCommand ? m_kSubCommand->clone() : QSharedPointer<FlashCommand>(),
                               m_kDefaultValue, m_kFilter, m_sComputedValue, getDescription()));
}
