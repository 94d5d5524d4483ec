// A list of JSON objects, as a JSON array of objects is handled.
#pragma once

#include "quillet_export.h"

#include "JsonObject.h"

#include <QVariant>
#include <QVariantList>

#include <list>

class QUILLET_EXPORT JsonObjectList : public std::list<JsonObject>
{
public:
    using std::list<JsonObject>::list;

    // One object per element, in order. At the first element that is no map
    // the result is an empty list and ok (when given) is false.
    static JsonObjectList fromQVariantList(const QVariantList& list, bool* ok = nullptr);
    // As fromQVariantList for a variant that converts to a list; any other
    // variant gives an empty list and ok false.
    static JsonObjectList fromQVariant(const QVariant& value, bool* ok = nullptr);

    // One variant map per element, in list order.
    QVariantList toQVariantList() const;

    // The first element that holds key with a value equal to value, or end().
    iterator findFromField(const QString& key, const QVariant& value);
    const_iterator findFromField(const QString& key, const QVariant& value) const;
};
