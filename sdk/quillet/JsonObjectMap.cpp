/*
 * Gives JSON objects of objects the same treatment as the object list. fromQVariantMap converts
 * each member with setContent and gives an empty map at the first refusal, and fromQVariant first
 * checks that the variant converts to a map.
 */
#include "JsonObjectMap.h"

JsonObjectMap JsonObjectMap::fromQVariantMap(const QVariantMap& map, bool* ok)
{
    JsonObjectMap result;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        JsonObject object;
        if (!object.setContent(it.value())) {
            if (ok) {
                *ok = false;
            }
            return JsonObjectMap();
        }
        // The keys of a QVariantMap are unique, so emplace never meets an existing key.
        result.emplace(it.key(), object);
    }
    if (ok) {
        *ok = true;
    }
    return result;
}

JsonObjectMap JsonObjectMap::fromQVariant(const QVariant& value, bool* ok)
{
    if (!value.canConvert(QMetaType::QVariantMap)) {
        if (ok) {
            *ok = false;
        }
        return JsonObjectMap();
    }
    return fromQVariantMap(value.toMap(), ok);
}

QVariantMap JsonObjectMap::toQVariantMap() const
{
    QVariantMap map;
    for (const auto& member : *this) {
        map.insert(member.first, QVariant(member.second.toQVariantMap()));
    }
    return map;
}
