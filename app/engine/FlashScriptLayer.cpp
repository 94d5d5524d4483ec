/*
 * Implements the layer as a QScriptClass. begin drops every layer of the last evaluation and wraps
 * the global object. seen then wraps each non-function object lazily, the first time a layer's
 * property read returns it, so one base object always maps to one layer object. Each layer records
 * writes, additions and deletions in changes, keyed by name, and added keeps the order in which
 * new names first appeared. The query, read, write, flags and iterator overrides all consult
 * changes first and fall back to the base's own properties, so the base is only ever read here.
 */
#include "FlashScriptLayer.h"

#include <QScriptClassPropertyIterator>
#include <QScriptEngine>
#include <QScriptString>
#include <QScriptValueIterator>

#include <utility>

namespace {

// The properties of a layer object, listed when the iterator is made.
class LayerIterator : public QScriptClassPropertyIterator
{
public:
    // One listed property: its name and the flags the iterator reports for it.
    struct Entry
    {
        QScriptString name;
        QScriptValue::PropertyFlags flags;
    };

    // Takes the entries as newIterator built them; later changes to the layer don't show in an
    // iterator already made.
    LayerIterator(const QScriptValue& p_kObject, std::vector<Entry> p_kEntries)
        : QScriptClassPropertyIterator(p_kObject)
        , m_kEntries(std::move(p_kEntries))
    {
    }

    bool hasNext() const override { return m_iNext < int(m_kEntries.size()); }
    void next() override { m_iCurrent = m_iNext++; }
    bool hasPrevious() const override { return m_iNext > 0; }
    // Steps back over the entry before the position and makes it current, so next followed by
    // previous reports the same entry twice.
    void previous() override { m_iCurrent = --m_iNext; }
    void toFront() override { m_iNext = 0, m_iCurrent = -1; }
    void toBack() override { m_iNext = int(m_kEntries.size()), m_iCurrent = -1; }
    QScriptString name() const override
    {
        return m_iCurrent >= 0 ? m_kEntries[size_t(m_iCurrent)].name : QScriptString();
    }
    QScriptValue::PropertyFlags flags() const override
    {
        return m_iCurrent >= 0 ? m_kEntries[size_t(m_iCurrent)].flags : QScriptValue::PropertyFlags();
    }

private:
    std::vector<Entry> m_kEntries;
    // m_iNext is the position between entries, from 0 to the entry count. m_iCurrent is the entry
    // last stepped over, or -1 before any step and after toFront or toBack, when name and flags
    // give empty values. With two entries, next, next, previous leaves m_iNext 1 and m_iCurrent 1.
    int m_iNext = 0;
    int m_iCurrent = -1;
};

// Accessors are read as plain values, as a copy would hold them.
const QScriptValue::PropertyFlags cs_eAccessors = QScriptValue::PropertyGetter | QScriptValue::PropertySetter;

} // namespace

FlashScriptLayer::FlashScriptLayer(QScriptEngine* p_pkEngine)
    : QScriptClass(p_pkEngine)
{
}

FlashScriptLayer::~FlashScriptLayer() = default;

// Clearing m_kLayers leaves any layer object the script kept from the last evaluation without a
// Layer, so layerOf gives null for it; the global object then gets a fresh layer with no changes.
QScriptValue FlashScriptLayer::begin(const QScriptValue& p_kGlobal)
{
    m_kLayers.clear();
    m_kLayerOfBase.clear();
    return seen(p_kGlobal);
}

FlashScriptLayer::Layer* FlashScriptLayer::layerOf(const QScriptValue& p_kObject)
{
    const auto found = m_kLayers.find(p_kObject.objectId());
    return found == m_kLayers.end() ? nullptr : &found.value();
}

QScriptValue FlashScriptLayer::seen(const QScriptValue& p_kValue)
{
    // Primitive values and functions come back as they are, so functions are shared with the
    // engine rather than layered.
    if (!p_kValue.isObject() || p_kValue.isFunction()) {
        return p_kValue;
    }
    const qint64 id = p_kValue.objectId();
    // A base met again, as through two properties naming one object, gets the same layer object,
    // so the script sees the two as identical.
    const auto known = m_kLayerOfBase.constFind(id);
    if (known != m_kLayerOfBase.constEnd()) {
        return known.value();
    }
    QScriptValue layer;
    if (p_kValue.isQObject()) {
        // Whatever the script adds to a QObject's wrapper stays on this one.
        layer = engine()->newQObject(p_kValue.toQObject(), QScriptEngine::QtOwnership);
    } else {
        layer = engine()->newObject(this);
        // Only non-QObject layers are registered in m_kLayers; a QObject wrapper is an ordinary
        // wrapper, not handled by this class.
        m_kLayers.insert(layer.objectId(), Layer { p_kValue, {}, {} });
    }
    m_kLayerOfBase.insert(id, layer);
    return layer;
}

QScriptClass::QueryFlags FlashScriptLayer::queryProperty(const QScriptValue& p_kObject,
                                                         const QScriptString& p_kName, QueryFlags p_eFlags,
                                                         uint* /*p_pId*/)
{
    const Layer* layer = layerOf(p_kObject);
    if (layer == nullptr) {
        // A layer object kept from an earlier evaluation shows nothing.
        return QueryFlags();
    }
    // A change wins over the base's own property; only the flags asked for in p_eFlags are ever
    // returned.
    const auto change = layer->changes.constFind(p_kName.toString());
    if (change != layer->changes.constEnd()) {
        // A deleted property is gone for reading; writing adds it again.
        return p_eFlags & (change->deleted ? HandlesWriteAccess : (HandlesReadAccess | HandlesWriteAccess));
    }
    if (layer->base.property(p_kName, QScriptValue::ResolveLocal).isValid()) {
        return p_eFlags & (HandlesReadAccess | HandlesWriteAccess);
    }
    // A name the object lacks is read through the prototypes; a write adds
    // it to the layer.
    return p_eFlags & HandlesWriteAccess;
}

QScriptValue FlashScriptLayer::property(const QScriptValue& p_kObject, const QScriptString& p_kName,
                                        uint /*p_uId*/)
{
    const Layer* layer = layerOf(p_kObject);
    if (layer == nullptr) {
        return QScriptValue();
    }
    const auto change = layer->changes.constFind(p_kName.toString());
    if (change != layer->changes.constEnd()) {
        return change->deleted ? QScriptValue() : change->value;
    }
    // Nothing of layer is used once seen runs, as seen may insert into m_kLayers; an own object
    // property comes back as its layer, made on this first read.
    const QScriptValue base = layer->base;
    return seen(base.property(p_kName, QScriptValue::ResolveLocal));
}

void FlashScriptLayer::setProperty(QScriptValue& p_kObject, const QScriptString& p_kName, uint /*p_uId*/,
                                   const QScriptValue& p_kValue)
{
    Layer* layer = layerOf(p_kObject);
    if (layer == nullptr) {
        return;
    }
    const QString key = p_kName.toString();
    auto change = layer->changes.find(key);
    // An invalid value deletes; the engine asks only for what is deletable.
    if (!p_kValue.isValid()) {
        // Deleting a base property records a deleted change that hides it; deleting an existing
        // change keeps its entry and, for an added name, its place in added.
        if (change == layer->changes.end()) {
            layer->changes.insert(key, Change { QScriptValue(), QScriptValue::PropertyFlags(), true });
        } else {
            change->value = QScriptValue();
            change->deleted = true;
        }
        return;
    }
    // A live change is overwritten unless it carries ReadOnly, which only flags copied from a base
    // property can give it.
    if (change != layer->changes.end() && !change->deleted) {
        if (!(change->flags & QScriptValue::ReadOnly)) {
            change->value = p_kValue;
        }
        return;
    }
    // On the first write to a base property, the base's flags, minus accessor bits, are copied
    // into the change so they keep being reported; for a read-only property nothing is recorded
    // and the write is dropped.
    if (change == layer->changes.end()
        && layer->base.property(p_kName, QScriptValue::ResolveLocal).isValid()) {
        const QScriptValue::PropertyFlags flags
            = layer->base.propertyFlags(p_kName, QScriptValue::ResolveLocal) & ~cs_eAccessors;
        if (!(flags & QScriptValue::ReadOnly)) {
            layer->changes.insert(key, Change { p_kValue, flags, false });
        }
        return;
    }
    // A new property, or one deleted before and added again.
    if (change == layer->changes.end()) {
        layer->added.push_back(key);
        layer->changes.insert(key, Change { p_kValue, QScriptValue::PropertyFlags(), false });
    } else {
        *change = Change { p_kValue, QScriptValue::PropertyFlags(), false };
    }
}

QScriptValue::PropertyFlags FlashScriptLayer::propertyFlags(const QScriptValue& p_kObject,
                                                            const QScriptString& p_kName, uint /*p_uId*/)
{
    const Layer* layer = layerOf(p_kObject);
    if (layer == nullptr) {
        return QScriptValue::PropertyFlags();
    }
    // Recorded flags win over the base's; accessor bits are never reported, since values are given
    // as plain data.
    const auto change = layer->changes.constFind(p_kName.toString());
    if (change != layer->changes.constEnd()) {
        return change->flags;
    }
    return layer->base.propertyFlags(p_kName, QScriptValue::ResolveLocal) & ~cs_eAccessors;
}

QScriptClassPropertyIterator* FlashScriptLayer::newIterator(const QScriptValue& p_kObject)
{
    // Base's own properties come first, in the base's order, with a change's flags where one
    // exists and deleted ones skipped; then come the script's added names. For a missing layer the
    // iterator is empty.
    std::vector<LayerIterator::Entry> entries;
    const Layer* layer = layerOf(p_kObject);
    if (layer != nullptr) {
        QScriptValueIterator property(layer->base);
        while (property.hasNext()) {
            property.next();
            const auto change = layer->changes.constFind(property.name());
            if (change == layer->changes.constEnd()) {
                entries.push_back({ property.scriptName(), property.flags() & ~cs_eAccessors });
            } else if (!change->deleted) {
                entries.push_back({ property.scriptName(), change->flags });
            }
        }
        // Added names stay in added even after deletion, so each one's change is looked up to skip
        // the deleted ones.
        for (const QString& key : layer->added) {
            const auto change = layer->changes.constFind(key);
            if (change != layer->changes.constEnd() && !change->deleted) {
                entries.push_back({ engine()->toStringHandle(key), change->flags });
            }
        }
    }
    return new LayerIterator(p_kObject, std::move(entries));
}

// The class name every layer object reports, the global object's layer included.
QString FlashScriptLayer::name() const
{
    return QStringLiteral("Object");
}
