/*
 * Holds a parameter's options as shared pointers keyed by option id. The type is fixed by
 * whichever constructor built the parameter: the typed constructors derive File, TemporaryFile or
 * String from the map they take, while the plain one starts empty and is filled later through
 * insertValue. Lookups, cloning and JSON output all walk that one map, so its QString key order is
 * the order of options in clones and in JSON.
 */
#include "FlashParameter.h"

#include "FlashParameterValue.h"
#include "FlashParameterValueFile.h"
#include "FlashParameterValueString.h"
#include "FlashParameterValueTemporaryFile.h"

namespace {

// Wraps each raw option in a shared pointer (a null option stays a null entry).
template <class T>
std::map<QString, QSharedPointer<FlashParameterValue>> takeOptions(const std::map<QString, T*>& p_kOptions)
{
    std::map<QString, QSharedPointer<FlashParameterValue>> options;
    for (const auto& entry : p_kOptions) {
        // Each raw pointer is wrapped exactly once here, so from now on the parameter owns it and
        // the caller must neither delete it nor hand it to a second parameter.
        options[entry.first] = QSharedPointer<FlashParameterValue>(entry.second);
    }
    return options;
}

} // namespace

FlashParameter::FlashParameter(Type p_eType, const QString& p_sKey, const QString& p_sName)
    : m_eType(p_eType)
    , m_sKey(p_sKey)
    , m_sName(p_sName)
{
}

FlashParameter::FlashParameter(const QString& p_sKey, const QString& p_sName,
                               const std::map<QString, FlashParameterValueFile*>& p_kOptions)
    : m_eType(File)
    , m_sKey(p_sKey)
    , m_sName(p_sName)
    , m_kOptions(takeOptions(p_kOptions))
{
}

FlashParameter::FlashParameter(const QString& p_sKey, const QString& p_sName,
                               const std::map<QString, FlashParameterValueTemporaryFile*>& p_kOptions)
    : m_eType(TemporaryFile)
    , m_sKey(p_sKey)
    , m_sName(p_sName)
    , m_kOptions(takeOptions(p_kOptions))
{
}

FlashParameter::FlashParameter(const QString& p_sKey, const QString& p_sName,
                               const std::map<QString, FlashParameterValueString*>& p_kOptions)
    : m_eType(String)
    , m_sKey(p_sKey)
    , m_sName(p_sName)
    , m_kOptions(takeOptions(p_kOptions))
{
}

FlashParameter::~FlashParameter() = default;

const std::map<QString, QSharedPointer<FlashParameterValue>>& FlashParameter::getValues() const
{
    return m_kOptions;
}

QSharedPointer<FlashParameterValue> FlashParameter::getValue() const
{
    // No options and several options both give null, e.g. options {"a", "b"} give null even though
    // both exist.
    if (m_kOptions.size() != 1) {
        return QSharedPointer<FlashParameterValue>();
    }
    return m_kOptions.begin()->second;
}

QSharedPointer<FlashParameterValue> FlashParameter::getValue(const QString& p_sOptionId) const
{
    const auto it = m_kOptions.find(p_sOptionId);
    return it == m_kOptions.end() ? QSharedPointer<FlashParameterValue>() : it->second;
}

QSharedPointer<FlashParameter> FlashParameter::clone() const
{
    // Built through the plain constructor so the type is copied as it is, including Variable,
    // which no typed constructor produces.
    QSharedPointer<FlashParameter> copy(new FlashParameter(m_eType, m_sKey, m_sName));
    for (const auto& entry : m_kOptions) {
        // A null option stays a null entry rather than being dropped, so the copy keeps the same
        // ids.
        copy->insertValue(entry.first,
                          entry.second ? entry.second->clone() : QSharedPointer<FlashParameterValue>());
    }
    return copy;
}

JsonObject FlashParameter::toJson(const QString& p_sDir) const
{
    JsonObject json;
    // A parameter without options writes nothing at all, not even its type or name.
    if (m_kOptions.empty()) {
        return json;
    }
    json.setValue(QStringLiteral("type"), getTypeName(m_eType));
    json.setValue(QStringLiteral("name"), m_sName);
    JsonObject options;
    for (const auto& entry : m_kOptions) {
        // Null options are skipped, so fewer options can be written than are held.
        if (entry.second) {
            options.setValue(entry.first, entry.second->toJson(p_sDir));
        }
    }
    json.setValue(QStringLiteral("options"), options);
    return json;
}

QString FlashParameter::getTypeName(Type p_eType)
{
    switch (p_eType) {
    case File:
        return QStringLiteral("file");
    case TemporaryFile:
        return QStringLiteral("temporary_file");
    case String:
        return QStringLiteral("string");
    case Variable:
        return QStringLiteral("variable");
    }
    // Reached only for a value outside the enum, e.g. Type(7), which gives a null string.
    return QString();
}

void FlashParameter::insertValue(const QString& p_sOptionId,
                                 const QSharedPointer<FlashParameterValue>& p_kValue)
{
    // Overwrites any option already held under the same id.
    m_kOptions[p_sOptionId] = p_kValue;
}
