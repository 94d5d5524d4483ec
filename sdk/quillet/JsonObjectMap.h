// A map from key to JSON object, as a JSON object of objects is handled.
#pragma once

#include "quillet_export.h"

#include "JsonObject.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>

class QUILLET_EXPORT JsonObjectMap : public std::map<QString, JsonObject>
{
public:
    using std::map<QString, JsonObject>::map;

    // One object per member. At the first member that is no map the result
    // is an empty map and ok (when given) is false.
    static JsonObjectMap fromQVariantMap(const QVariantMap& map, bool* ok = nullptr);
    // As fromQVariantMap for a variant that converts to a map; any other
    // variant gives an empty map and ok false.
    static JsonObjectMap fromQVariant(const QVariant& value, bool* ok = nullptr);

    // Each key with its object's map.
    QVariantMap toQVariantMap() const;
};
