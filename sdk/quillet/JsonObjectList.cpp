/*
 * Converts between variant lists and lists of JsonObject, and finds an element by one field's
 * value. Both readers build into a local list and give an empty one at the first element that
 * setContent refuses, so a caller never sees a partial result. fromQVariant only checks that the
 * variant converts to a list before handing off to fromQVariantList.
 */
#include "JsonObjectList.h"

JsonObjectList JsonObjectList::fromQVariantList(const QVariantList& list, bool* ok)
{
    JsonObjectList result;
    for (const QVariant& element : list) {
        JsonObject object;
        if (!object.setContent(element)) {
            if (ok) {
                *ok = false;
            }
            // A fresh empty list is returned, not result, so elements already converted are
            // dropped.
            return JsonObjectList();
        }
        result.push_back(object);
    }
    if (ok) {
        *ok = true;
    }
    return result;
}

JsonObjectList JsonObjectList::fromQVariant(const QVariant& value, bool* ok)
{
    if (!value.canConvert(QMetaType::QVariantList)) {
        if (ok) {
            *ok = false;
        }
        return JsonObjectList();
    }
    return fromQVariantList(value.toList(), ok);
}

QVariantList JsonObjectList::toQVariantList() const
{
    QVariantList list;
    list.reserve(static_cast<int>(size()));
    for (const JsonObject& object : *this) {
        list.append(QVariant(object.toQVariantMap()));
    }
    return list;
}

JsonObjectList::iterator JsonObjectList::findFromField(const QString& key, const QVariant& value)
{
    for (auto it = begin(); it != end(); ++it) {
        const QVariantMap& map = it->toQVariantMap();
        const auto field = map.constFind(key);
        // A missing key never matches, even when value is itself an invalid QVariant; the
        // comparison is QVariant's operator==.
        if (field != map.constEnd() && field.value() == value) {
            return it;
        }
    }
    return end();
}

JsonObjectList::const_iterator JsonObjectList::findFromField(const QString& key, const QVariant& value) const
{
    for (auto it = begin(); it != end(); ++it) {
        const QVariantMap& map = it->toQVariantMap();
        const auto field = map.constFind(key);
        if (field != map.constEnd() && field.value() == value) {
            return it;
        }
    }
    return end();
}
