// One JSON object: a variant map with typed access, loading and saving.
#pragma once

#include "quillet_export.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <list>
#include <map>
#include <ostream>
#include <vector>

class JsonObjectList;
class JsonObjectMap;
class QDebug;

// A JSON object held as a QVariantMap (implicitly shared, copy on write).
// Keys are kept in ascending QString order; a nested object is a QVariantMap,
// an array a QVariantList, JSON null an invalid QVariant.
//
// Every typed read returns a ConvertResult instead of failing, and writes its
// output only when it returns CONVERT_OK unless its comment says otherwise.
class QUILLET_EXPORT JsonObject
{
public:
    enum ConvertResult
    {
        CONVERT_OK = 0, // the key exists and its value was converted
        CONVERT_FAILED = 1, // the key exists but the value has the wrong type or range
        CONVERT_MISSING = 2 // the key is absent
    };

    JsonObject();
    JsonObject(const JsonObject& other);
    virtual ~JsonObject();

    JsonObject& operator=(const JsonObject& other);
    // Sets every key of other in this object (shallow: nested values are replaced whole).
    JsonObject& operator+=(const JsonObject& other);
    // A copy of this object merged with other as by operator+=.
    JsonObject operator+(const JsonObject& other) const;

    bool empty() const;
    const QVariantMap& toQVariantMap() const;
    // All keys in ascending order.
    QStringList getAttributeNames() const;
    void removeValue(const QString& key);
    void clear();

    QVariantMap::const_iterator begin() const;
    QVariantMap::const_iterator end() const;
    // The non-const iterators detach the map from other copies first.
    QVariantMap::iterator begin();
    QVariantMap::iterator end();

    // Presence and raw value.
    ConvertResult hasValue(const QString& key) const;
    ConvertResult getValue(const QString& key, QVariant& out) const;
    // CONVERT_OK when the key holds JSON null.
    ConvertResult hasNullValue(const QString& key) const;

    // True only for the texts "true" and "false"; a number gives CONVERT_FAILED.
    ConvertResult hasBoolean(const QString& key) const;
    ConvertResult getBoolean(const QString& key, bool& out) const;
    // A value whose byte form is exactly one byte.
    ConvertResult hasChar(const QString& key) const;
    ConvertResult getChar(const QString& key, char& out) const;
    ConvertResult hasByte(const QString& key) const;
    ConvertResult getByte(const QString& key, unsigned char& out) const;

    // Integers: the value must convert exactly and lie in the type's range.
    ConvertResult getInt8(const QString& key, signed char& out) const;
    ConvertResult getUInt8(const QString& key, unsigned char& out) const;
    ConvertResult hasInt16(const QString& key) const;
    ConvertResult getInt16(const QString& key, short& out) const;
    ConvertResult hasUInt16(const QString& key) const;
    ConvertResult getUInt16(const QString& key, unsigned short& out) const;
    ConvertResult hasInt32(const QString& key) const;
    ConvertResult getInt32(const QString& key, int& out) const;
    ConvertResult hasUInt32(const QString& key) const;
    ConvertResult getUInt32(const QString& key, unsigned int& out) const;
    // The 64-bit has operations only test that the value is convertible; the
    // get operations write the converted value (0 when the conversion failed)
    // whenever it is, and then return CONVERT_FAILED for a failed conversion.
    ConvertResult hasInt64(const QString& key) const;
    ConvertResult getInt64(const QString& key, long long& out) const;
    ConvertResult hasUInt64(const QString& key) const;
    ConvertResult getUInt64(const QString& key, unsigned long long& out) const;

    ConvertResult hasString(const QString& key) const;
    ConvertResult getString(const QString& key, QString& out) const;
    ConvertResult hasStringList(const QString& key) const;
    ConvertResult getStringList(const QString& key, QStringList& out) const;
    ConvertResult hasList(const QString& key) const;
    ConvertResult getList(const QString& key, QVariantList& out) const;
    ConvertResult hasMap(const QString& key) const;
    ConvertResult getMap(const QString& key, QVariantMap& out) const;
    ConvertResult hasObject(const QString& key) const;
    // The output's whole content is replaced by the nested object.
    ConvertResult getObject(const QString& key, JsonObject& out) const;
    // CONVERT_FAILED leaves out untouched when the value is no list, and
    // empties it when an element is no object.
    ConvertResult getObjectList(const QString& key, JsonObjectList& out) const;
    // CONVERT_FAILED leaves out untouched when the value is no object, and
    // empties it when a member is no object.
    ConvertResult getObjectMap(const QString& key, JsonObjectMap& out) const;

    // Integer arrays: every element must pass the matching scalar getter; the
    // output is replaced only when all of them do.
    ConvertResult getByteList(const QString& key, std::vector<unsigned char>& out) const;
    ConvertResult getInt16List(const QString& key, std::vector<short>& out) const;
    ConvertResult getUInt16List(const QString& key, std::vector<unsigned short>& out) const;
    ConvertResult getInt32List(const QString& key, std::vector<int>& out) const;
    ConvertResult getUInt32List(const QString& key, std::vector<unsigned int>& out) const;
    ConvertResult getInt64List(const QString& key, std::vector<long long>& out) const;
    ConvertResult getUInt64List(const QString& key, std::vector<unsigned long long>& out) const;

    // Maps each text of a list through names and appends the values to out.
    // Stops with CONVERT_FAILED at the first element that is no text or no
    // name; the values appended before it stay.
    template <typename T>
    ConvertResult getEnumList(const QString& key, const std::map<QString, T>& names, std::list<T>& out) const;

    // Setters: each replaces any value the key had.
    void setValue(const QString& key, const QVariant& value);
    void setValue(const QString& key, const bool& value);
    void setValue(const QString& key, const char& value); // stored as int, sign-extended
    void setValue(const QString& key, const unsigned char& value); // stored as int
    void setValue(const QString& key, const short& value);
    void setValue(const QString& key, const unsigned short& value);
    void setValue(const QString& key, const int& value);
    void setValue(const QString& key, const unsigned int& value);
    void setValue(const QString& key, const long long& value);
    void setValue(const QString& key, const unsigned long long& value);
    void setValue(const QString& key, const QString& value);
    // Texts in the local 8-bit encoding, up to the terminating NUL.
    void setValue(const QString& key, const char* value);
    void setValue(const QString& key, const unsigned char* value);
    void setValue(const QString& key, const QStringList& value);
    void setValue(const QString& key, const QVariantList& value);
    void setValue(const QString& key, const QVariantMap& value);
    void setValue(const QString& key, const JsonObject& value);
    void setValue(const QString& key, const JsonObjectList& value);
    void setValue(const QString& key, const JsonObjectMap& value);

    // Replaces the whole content. False, content unchanged, when the variant
    // does not convert to a map.
    bool setContent(const QVariant& content);
    bool setContent(const QVariantMap& content);
    static JsonObject fromQVariant(const QVariant& content);
    static JsonObject fromQVariantMap(const QVariantMap& content);

    // Loading replaces the whole content or leaves it untouched. A document
    // whose top level is not an object is refused.
    bool loadMemory(const QByteArray& text);
    // Reads the device from its current position to its end, opening it for
    // reading when it is not open. On a failure errorText (when given)
    // receives "<line> : <message>"; it is left untouched when the JSON is
    // valid but not an object.
    bool loadDevice(QIODevice& device, QString* errorText);
    bool loadFile(const QString& path);

    // Writes the object as indented JSON text, opening the device for writing
    // when it is not open. errorText (when given) is set to a null string on
    // success and to the reason on failure.
    bool saveToDevice(QIODevice& device, QString* errorText) const;
    // Replaces the file as a whole: a failure leaves the old file as it was.
    bool saveToFile(const QString& path, QString* errorText) const;

    // The first lines of the text saveToDevice writes for the value (any
    // JSON value, not only an object), for logs that show a bounded part of
    // a value of any size: at most maxLines lines and maxBytes bytes in all,
    // the line that crosses the byte budget cut short, without line breaks.
    // moreLines receives the number of lines left out, which are counted,
    // not written: the cost is one walk of the value. False, with no lines,
    // when the value cannot be written as JSON.
    static bool excerpt(const QVariant& value, int maxLines, int maxBytes, QList<QByteArray>& lines,
                        qint64& moreLines);

private:
    QVariantMap m_map;
};

// The indented JSON text of the object, unchanged.
std::ostream& operator<<(std::ostream& stream, const JsonObject& object);
// The same text in double quotes.
QDebug& operator<<(QDebug& stream, const JsonObject& object);

template <typename T>
JsonObject::ConvertResult JsonObject::getEnumList(const QString& key, const std::map<QString, T>& names,
                                                  std::list<T>& out) const
{
    const auto it = m_map.constFind(key);
    if (it == m_map.constEnd()) {
        return CONVERT_MISSING;
    }
    if (!it.value().canConvert(QMetaType::QVariantList)) {
        return CONVERT_FAILED;
    }
    const QVariantList elements = it.value().toList();
    for (const QVariant& element : elements) {
        if (!element.canConvert(QMetaType::QString)) {
            return CONVERT_FAILED;
        }
        const auto name = names.find(element.toString());
        if (name == names.end()) {
            return CONVERT_FAILED;
        }
        out.push_back(name->second);
    }
    return CONVERT_OK;
}

#include "JsonObjectList.h"
#include "JsonObjectMap.h"
