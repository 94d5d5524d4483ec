/*
 * Keeps a JSON object as a QVariantMap and gives typed access to it: each has and get method looks
 * the key up, returns CONVERT_MISSING when it is absent, CONVERT_FAILED when the value does not
 * convert and CONVERT_OK otherwise. Integer getters share range-checked conversions that refuse
 * values the toolkit would wrap around. Setters store variants directly, with nested objects and
 * lists kept as plain maps and lists. Text comes in through JsonReader and goes out through
 * JsonWriter, via a QIODevice or a QSaveFile that replaces a file only once it is complete.
 */
#include "JsonObject.h"

#include "JsonReader.h"
#include "JsonWriter.h"

#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {

using Result = JsonObject::ConvertResult;

// Returns a pointer into the map itself, so it is valid only while the map is left unchanged; null
// means the key is absent.
const QVariant* findValue(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? nullptr : &it.value();
}

// Types whose toLongLong value is exact, so a negative one can be caught before it would be
// wrapped to unsigned.
bool isSignedIntegerType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

bool isFloatingType(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

// The variant's value as a signed 64-bit number, by the toolkit's conversion,
// except that a value the toolkit would wrap around (an unsigned number above
// the signed range, a double outside it) does not convert.
bool toSigned64(const QVariant& value, qint64& out)
{
    const int type = value.userType();
    // Unsigned types are read as unsigned first: 2^63 as a ULongLong would turn negative through
    // toLongLong, so it fails here.
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        const qulonglong wide = value.toULongLong();
        if (wide > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            return false;
        }
        out = static_cast<qint64>(wide);
        return true;
    }
    if (isFloatingType(type)) {
        const double number = value.toDouble();
        // The bounds are -2^63 inclusive and 2^63 exclusive, the doubles qRound64 can take without
        // overflow; NaN and infinity fail.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
            return false;
        }
        // Rounded as the toolkit rounds (halves upwards: -2.5 gives -2).
        out = qRound64(number);
        return true;
    }
    // Every other type follows toLongLong and its own ok flag.
    bool ok = false;
    out = value.toLongLong(&ok);
    return ok;
}

// The variant's value as an unsigned 64-bit number, by the toolkit's
// conversion, except that a negative number does not convert (the toolkit
// would wrap it around to a huge value).
bool toUnsigned64(const QVariant& value, quint64& out)
{
    const int type = value.userType();
    // Signed types are read signed, so -1 fails instead of becoming 18446744073709551615.
    if (isSignedIntegerType(type)) {
        const qlonglong wide = value.toLongLong();
        if (wide < 0) {
            return false;
        }
        out = static_cast<quint64>(wide);
        return true;
    }
    if (isFloatingType(type)) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 18446744073709551616.0) {
            return false;
        }
        // From 2^63 up to below 2^64 a double is always a whole number, so the direct cast is
        // exact where qRound64 would overflow.
        if (number >= 9223372036854775808.0) {
            out = static_cast<quint64>(number);
            return true;
        }
        // Rounded as the toolkit rounds, so -0.4 gives 0 while -0.6 is negative.
        const qint64 rounded = qRound64(number);
        if (rounded < 0) {
            return false;
        }
        out = static_cast<quint64>(rounded);
        return true;
    }
    // Unsigned and other types follow toULongLong and its own ok flag.
    bool ok = false;
    out = value.toULongLong(&ok);
    return ok;
}

// The rule of the signed integer getters up to 32 bits: convertible to the
// given type, converted, and inside T's range (tested before narrowing).
template <typename T> bool signedInRange(const QVariant& value, int convertibleTo, T& out)
{
    // The range test runs on the 64-bit value, so 40000 as a short fails instead of narrowing to
    // -25536.
    qint64 wide = 0;
    if (!value.canConvert(convertibleTo) || !toSigned64(value, wide) || wide < std::numeric_limits<T>::min()
        || wide > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(wide);
    return true;
}

template <typename T> bool unsignedInRange(const QVariant& value, int convertibleTo, T& out)
{
    // 256 for an unsigned char fails here instead of wrapping to 0; no lower bound is tested,
    // since toUnsigned64 already refuses negatives.
    quint64 wide = 0;
    if (!value.canConvert(convertibleTo) || !toUnsigned64(value, wide)
        || wide > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(wide);
    return true;
}

// Each integer kind with the type its value must be convertible to.
template <typename T> struct IntegerRule;

// The 8- and 16-bit kinds must be convertible to Int or UInt, the 32-bit ones to LongLong or
// ULongLong, the 64-bit ones to their own type.
template <> struct IntegerRule<signed char>
{
    static bool convert(const QVariant& v, signed char& out) { return signedInRange(v, QMetaType::Int, out); }
};
template <> struct IntegerRule<unsigned char>
{
    static bool convert(const QVariant& v, unsigned char& out)
    {
        return unsignedInRange(v, QMetaType::UInt, out);
    }
};
template <> struct IntegerRule<short>
{
    static bool convert(const QVariant& v, short& out) { return signedInRange(v, QMetaType::Int, out); }
};
template <> struct IntegerRule<unsigned short>
{
    static bool convert(const QVariant& v, unsigned short& out)
    {
        return unsignedInRange(v, QMetaType::UInt, out);
    }
};
template <> struct IntegerRule<int>
{
    static bool convert(const QVariant& v, int& out) { return signedInRange(v, QMetaType::LongLong, out); }
};
template <> struct IntegerRule<unsigned int>
{
    static bool convert(const QVariant& v, unsigned int& out)
    {
        return unsignedInRange(v, QMetaType::ULongLong, out);
    }
};
template <> struct IntegerRule<long long>
{
    static bool convert(const QVariant& v, long long& out)
    {
        qint64 wide = 0;
        // No range test follows, since toSigned64 already bounds the value to 64 bits.
        if (!v.canConvert(QMetaType::LongLong) || !toSigned64(v, wide)) {
            return false;
        }
        out = wide;
        return true;
    }
};
template <> struct IntegerRule<unsigned long long>
{
    static bool convert(const QVariant& v, unsigned long long& out)
    {
        quint64 wide = 0;
        if (!v.canConvert(QMetaType::ULongLong) || !toUnsigned64(v, wide)) {
            return false;
        }
        out = wide;
        return true;
    }
};

template <typename T> Result getInteger(const QVariantMap& map, const QString& key, T* out)
{
    const QVariant* value = findValue(map, key);
    if (!value) {
        return JsonObject::CONVERT_MISSING;
    }
    // converted holds the value until it passes, so out is never touched on CONVERT_FAILED; a null
    // out lets the has methods test without storing.
    T converted {};
    if (!IntegerRule<T>::convert(*value, converted)) {
        return JsonObject::CONVERT_FAILED;
    }
    if (out) {
        *out = converted;
    }
    return JsonObject::CONVERT_OK;
}

template <typename T> Result getIntegerList(const QVariantMap& map, const QString& key, std::vector<T>& out)
{
    const QVariant* value = findValue(map, key);
    if (!value) {
        return JsonObject::CONVERT_MISSING;
    }
    if (!value->canConvert(QMetaType::QVariantList)) {
        return JsonObject::CONVERT_FAILED;
    }
    const QVariantList elements = value->toList();
    // Elements convert into a separate vector that is swapped into out only when all of them pass,
    // so one bad element leaves out as it was; an empty list gives an empty vector and CONVERT_OK.
    std::vector<T> converted;
    converted.reserve(static_cast<size_t>(elements.size()));
    for (const QVariant& element : elements) {
        T item {};
        if (!IntegerRule<T>::convert(element, item)) {
            return JsonObject::CONVERT_FAILED;
        }
        converted.push_back(item);
    }
    out.swap(converted);
    return JsonObject::CONVERT_OK;
}

// A value convertible to text whose text is exactly "true" or "false".
bool booleanValue(const QVariant& value, bool& out)
{
    // The test goes through text, so a bool variant and the texts "true" and "false" pass, while
    // the number 1, whose text is "1", fails.
    if (!value.canConvert(QMetaType::QString)) {
        return false;
    }
    const QString text = value.toString();
    if (text == QLatin1String("true")) {
        out = true;
        return true;
    }
    if (text == QLatin1String("false")) {
        out = false;
        return true;
    }
    return false;
}

// A value convertible to a byte array of exactly one byte.
bool singleByte(const QVariant& value, char& out)
{
    if (!value.canConvert(QMetaType::QByteArray)) {
        return false;
    }
    const QByteArray bytes = value.toByteArray();
    // The byte count decides, not the character count: one non-ASCII character takes more than one
    // byte and fails.
    if (bytes.size() != 1) {
        return false;
    }
    out = bytes.at(0);
    return true;
}

// The convertible-to-type test shared by the text, list and map getters.
Result convertible(const QVariantMap& map, const QString& key, int type, const QVariant** found = nullptr)
{
    const QVariant* value = findValue(map, key);
    if (!value) {
        return JsonObject::CONVERT_MISSING;
    }
    if (!value->canConvert(type)) {
        return JsonObject::CONVERT_FAILED;
    }
    // found is written only on CONVERT_OK, so callers read it only then.
    if (found) {
        *found = value;
    }
    return JsonObject::CONVERT_OK;
}

// Reads the device from its current position to its end, opening it for
// reading when it is not open (and closing it again).
bool readDevice(QIODevice& device, QByteArray& text, QString& errorText)
{
    if (device.isOpen()) {
        if (!device.isReadable()) {
            errorText = QStringLiteral("the device is not open for reading");
            return false;
        }
        text = device.readAll();
        return true;
    }
    if (!device.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("cannot open the device for reading: %1").arg(device.errorString());
        return false;
    }
    text = device.readAll();
    // Only a file device reports a read error afterwards; for any other device an opened read
    // counts as success.
    const auto* file = qobject_cast<QFileDevice*>(&device);
    const bool failed = file && file->error() != QFileDevice::NoError;
    if (failed) {
        errorText = QStringLiteral("cannot read the device: %1").arg(device.errorString());
    }
    device.close();
    return !failed;
}

// Writes the whole text, opening the device for writing when it is not open
// (and closing it again).
bool writeDevice(QIODevice& device, const QByteArray& text, QString& errorText)
{
    bool opened = false;
    if (!device.isOpen()) {
        // Truncate drops the old content of a device opened here, so a shorter text leaves no tail
        // of the previous one.
        if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            errorText = QStringLiteral("cannot open the device for writing: %1").arg(device.errorString());
            return false;
        }
        opened = true;
    } else if (!device.isWritable()) {
        errorText = QStringLiteral("the device is not open for writing");
        return false;
    }
    // write gives -1 on error or the number of bytes taken, so anything but the full size counts
    // as a failure.
    bool ok = device.write(text) == text.size();
    // A file device buffers: a full disk shows only when the data is flushed.
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (ok && file) {
        ok = file->flush();
    }
    if (!ok) {
        errorText = QStringLiteral("cannot write to the device: %1").arg(device.errorString());
    }
    if (opened) {
        device.close();
        // Closing flushes again, so a file error can show only now; a device that was already open
        // stays open and is not checked here.
        if (ok && file && file->error() != QFileDevice::NoError) {
            ok = false;
            errorText = QStringLiteral("cannot write to the device: %1").arg(device.errorString());
        }
    }
    return ok;
}

} // namespace

JsonObject::JsonObject() = default;

JsonObject::JsonObject(const JsonObject& other) = default;

JsonObject::~JsonObject() = default;

JsonObject& JsonObject::operator=(const JsonObject& other)
{
    // Only the map is copied; assigning an object to itself leaves it as it was.
    m_map = other.m_map;
    return *this;
}

JsonObject& JsonObject::operator+=(const JsonObject& other)
{
    // Merging an object into itself would change nothing, and would insert into the map being
    // iterated.
    if (&other == this) {
        return *this;
    }
    for (auto it = other.m_map.constBegin(); it != other.m_map.constEnd(); ++it) {
        // insert replaces an existing key, so other's values win: {a:1,b:2} += {b:3} gives
        // {a:1,b:3}.
        m_map.insert(it.key(), it.value());
    }
    return *this;
}

JsonObject JsonObject::operator+(const JsonObject& other) const
{
    JsonObject result(*this);
    result += other;
    return result;
}

bool JsonObject::empty() const
{
    return m_map.isEmpty();
}

const QVariantMap& JsonObject::toQVariantMap() const
{
    return m_map;
}

QStringList JsonObject::getAttributeNames() const
{
    // QMap keeps its keys sorted, so the names come in ascending order, not in the order they were
    // set.
    return m_map.keys();
}

void JsonObject::removeValue(const QString& key)
{
    m_map.remove(key);
}

void JsonObject::clear()
{
    m_map.clear();
}

QVariantMap::const_iterator JsonObject::begin() const
{
    return m_map.constBegin();
}

QVariantMap::const_iterator JsonObject::end() const
{
    return m_map.constEnd();
}

// These give writable iterators straight into the stored map, so callers can change values in
// place.
QVariantMap::iterator JsonObject::begin()
{
    return m_map.begin();
}

QVariantMap::iterator JsonObject::end()
{
    return m_map.end();
}

JsonObject::ConvertResult JsonObject::hasValue(const QString& key) const
{
    // A present key counts even when its value is null.
    return m_map.contains(key) ? CONVERT_OK : CONVERT_MISSING;
}

JsonObject::ConvertResult JsonObject::getValue(const QString& key, QVariant& out) const
{
    // out is left as it was when the key is absent.
    const QVariant* value = findValue(m_map, key);
    if (!value) {
        return CONVERT_MISSING;
    }
    out = *value;
    return CONVERT_OK;
}

JsonObject::ConvertResult JsonObject::hasNullValue(const QString& key) const
{
    const QVariant* value = findValue(m_map, key);
    if (!value) {
        return CONVERT_MISSING;
    }
    // JSON null only: an empty or null text is still a text and is written
    // as one.
    return !value->isValid() || value->userType() == QMetaType::Nullptr ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::hasBoolean(const QString& key) const
{
    const QVariant* value = findValue(m_map, key);
    if (!value) {
        return CONVERT_MISSING;
    }
    // The converted value is dropped; only whether it converts matters.
    bool unused = false;
    return booleanValue(*value, unused) ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::getBoolean(const QString& key, bool& out) const
{
    const QVariant* value = findValue(m_map, key);
    if (!value) {
        return CONVERT_MISSING;
    }
    // out changes only on CONVERT_OK.
    return booleanValue(*value, out) ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::hasChar(const QString& key) const
{
    // getChar with its result discarded, so hasChar and getChar always agree.
    char unused = 0;
    return getChar(key, unused);
}

JsonObject::ConvertResult JsonObject::getChar(const QString& key, char& out) const
{
    const QVariant* value = findValue(m_map, key);
    if (!value) {
        return CONVERT_MISSING;
    }
    return singleByte(*value, out) ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::hasByte(const QString& key) const
{
    // A byte is stored and tested as a char, so the rule is the same.
    return hasChar(key);
}

JsonObject::ConvertResult JsonObject::getByte(const QString& key, unsigned char& out) const
{
    char byte = 0;
    const ConvertResult result = getChar(key, byte);
    if (result == CONVERT_OK) {
        // The char's bits are kept: a byte read as char -1 comes out as 255.
        out = static_cast<unsigned char>(byte);
    }
    return result;
}

JsonObject::ConvertResult JsonObject::getInt8(const QString& key, signed char& out) const
{
    // Range -128 to 127 after the Int convertibility test; 200 fails.
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::getUInt8(const QString& key, unsigned char& out) const
{
    // Range 0 to 255; -1 fails even though it converts to UInt.
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::hasInt16(const QString& key) const
{
    // The explicit type picks the short rule, since a null pointer alone gives the template no
    // type to deduce.
    return getInteger<short>(m_map, key, nullptr);
}

JsonObject::ConvertResult JsonObject::getInt16(const QString& key, short& out) const
{
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::hasUInt16(const QString& key) const
{
    return getInteger<unsigned short>(m_map, key, nullptr);
}

JsonObject::ConvertResult JsonObject::getUInt16(const QString& key, unsigned short& out) const
{
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::hasInt32(const QString& key) const
{
    return getInteger<int>(m_map, key, nullptr);
}

JsonObject::ConvertResult JsonObject::getInt32(const QString& key, int& out) const
{
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::hasUInt32(const QString& key) const
{
    return getInteger<unsigned int>(m_map, key, nullptr);
}

JsonObject::ConvertResult JsonObject::getUInt32(const QString& key, unsigned int& out) const
{
    return getInteger(m_map, key, &out);
}

JsonObject::ConvertResult JsonObject::hasInt64(const QString& key) const
{
    // Tests only convertibility: a ULongLong of 2^63 passes here and is still refused by getInt64.
    return convertible(m_map, key, QMetaType::LongLong);
}

JsonObject::ConvertResult JsonObject::getInt64(const QString& key, long long& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::LongLong, &value);
    if (result != CONVERT_OK) {
        return result;
    }
    qint64 wide = 0;
    const bool ok = toSigned64(*value, wide);
    // Unlike the other getters, out is set to 0 when the value converts but lies outside the
    // range.
    out = ok ? wide : 0;
    return ok ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::hasUInt64(const QString& key) const
{
    return convertible(m_map, key, QMetaType::ULongLong);
}

JsonObject::ConvertResult JsonObject::getUInt64(const QString& key, unsigned long long& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::ULongLong, &value);
    if (result != CONVERT_OK) {
        return result;
    }
    quint64 wide = 0;
    // The same rule as getInt64, refusing negative values instead.
    const bool ok = toUnsigned64(*value, wide);
    out = ok ? wide : 0;
    return ok ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::hasString(const QString& key) const
{
    return convertible(m_map, key, QMetaType::QString);
}

JsonObject::ConvertResult JsonObject::getString(const QString& key, QString& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QString, &value);
    // out changes only on CONVERT_OK, as in all the text, list and map getters.
    if (result == CONVERT_OK) {
        out = value->toString();
    }
    return result;
}

JsonObject::ConvertResult JsonObject::hasStringList(const QString& key) const
{
    return convertible(m_map, key, QMetaType::QStringList);
}

JsonObject::ConvertResult JsonObject::getStringList(const QString& key, QStringList& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QStringList, &value);
    if (result == CONVERT_OK) {
        out = value->toStringList();
    }
    return result;
}

JsonObject::ConvertResult JsonObject::hasList(const QString& key) const
{
    return convertible(m_map, key, QMetaType::QVariantList);
}

JsonObject::ConvertResult JsonObject::getList(const QString& key, QVariantList& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QVariantList, &value);
    if (result == CONVERT_OK) {
        out = value->toList();
    }
    return result;
}

JsonObject::ConvertResult JsonObject::hasMap(const QString& key) const
{
    return convertible(m_map, key, QMetaType::QVariantMap);
}

JsonObject::ConvertResult JsonObject::getMap(const QString& key, QVariantMap& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QVariantMap, &value);
    if (result == CONVERT_OK) {
        out = value->toMap();
    }
    return result;
}

JsonObject::ConvertResult JsonObject::hasObject(const QString& key) const
{
    // An object is any value convertible to a map.
    return hasMap(key);
}

JsonObject::ConvertResult JsonObject::getObject(const QString& key, JsonObject& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QVariantMap, &value);
    if (result == CONVERT_OK) {
        // The nested map replaces out's whole content, including keys it held before.
        out.setContent(value->toMap());
    }
    return result;
}

JsonObject::ConvertResult JsonObject::getObjectList(const QString& key, JsonObjectList& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QVariantList, &value);
    if (result != CONVERT_OK) {
        return result;
    }
    bool ok = false;
    // out is assigned in either case; only ok decides the result.
    out = JsonObjectList::fromQVariantList(value->toList(), &ok);
    return ok ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::getObjectMap(const QString& key, JsonObjectMap& out) const
{
    const QVariant* value = nullptr;
    const ConvertResult result = convertible(m_map, key, QMetaType::QVariantMap, &value);
    if (result != CONVERT_OK) {
        return result;
    }
    bool ok = false;
    out = JsonObjectMap::fromQVariantMap(value->toMap(), &ok);
    return ok ? CONVERT_OK : CONVERT_FAILED;
}

JsonObject::ConvertResult JsonObject::getByteList(const QString& key, std::vector<unsigned char>& out) const
{
    // Each element must lie in 0 to 255, by the unsigned char rule.
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getInt16List(const QString& key, std::vector<short>& out) const
{
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getUInt16List(const QString& key,
                                                    std::vector<unsigned short>& out) const
{
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getInt32List(const QString& key, std::vector<int>& out) const
{
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getUInt32List(const QString& key, std::vector<unsigned int>& out) const
{
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getInt64List(const QString& key, std::vector<long long>& out) const
{
    // Each element follows the long long rule, with no range test beyond toSigned64.
    return getIntegerList(m_map, key, out);
}

JsonObject::ConvertResult JsonObject::getUInt64List(const QString& key,
                                                    std::vector<unsigned long long>& out) const
{
    return getIntegerList(m_map, key, out);
}

void JsonObject::setValue(const QString& key, const QVariant& value)
{
    // insert replaces any value already under the key.
    m_map.insert(key, value);
}

void JsonObject::setValue(const QString& key, const bool& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const char& value)
{
    // Sign-extended whatever the platform's char signedness.
    m_map.insert(key, QVariant(static_cast<int>(static_cast<signed char>(value))));
}

void JsonObject::setValue(const QString& key, const unsigned char& value)
{
    // Stored as int, so 200 stays 200 and getUInt8 reads it back as 200.
    m_map.insert(key, QVariant(static_cast<int>(value)));
}

void JsonObject::setValue(const QString& key, const short& value)
{
    // fromValue keeps the type Short, which toSigned64 and toUnsigned64 treat as signed, so a
    // stored -1 fails getUInt16.
    m_map.insert(key, QVariant::fromValue<short>(value));
}

void JsonObject::setValue(const QString& key, const unsigned short& value)
{
    m_map.insert(key, QVariant::fromValue<unsigned short>(value));
}

void JsonObject::setValue(const QString& key, const int& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const unsigned int& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const long long& value)
{
    m_map.insert(key, QVariant(static_cast<qlonglong>(value)));
}

void JsonObject::setValue(const QString& key, const unsigned long long& value)
{
    m_map.insert(key, QVariant(static_cast<qulonglong>(value)));
}

void JsonObject::setValue(const QString& key, const QString& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const char* value)
{
    // The bytes are decoded with the local 8-bit encoding, which need not be UTF-8.
    m_map.insert(key, QVariant(QString::fromLocal8Bit(value)));
}

void JsonObject::setValue(const QString& key, const unsigned char* value)
{
    // The same bytes read as char, so the local 8-bit decoding applies.
    setValue(key, reinterpret_cast<const char*>(value));
}

void JsonObject::setValue(const QString& key, const QStringList& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const QVariantList& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const QVariantMap& value)
{
    m_map.insert(key, QVariant(value));
}

void JsonObject::setValue(const QString& key, const JsonObject& value)
{
    // Nested objects are kept as plain maps, which getObject and getObjectMap read back.
    m_map.insert(key, QVariant(value.m_map));
}

void JsonObject::setValue(const QString& key, const JsonObjectList& value)
{
    // Lists of objects go in as the plain list toQVariantList builds.
    m_map.insert(key, QVariant(value.toQVariantList()));
}

void JsonObject::setValue(const QString& key, const JsonObjectMap& value)
{
    m_map.insert(key, QVariant(value.toQVariantMap()));
}

bool JsonObject::setContent(const QVariant& content)
{
    // A value that does not convert to a map returns false and leaves the current content in
    // place.
    if (!content.canConvert(QMetaType::QVariantMap)) {
        return false;
    }
    m_map = content.toMap();
    return true;
}

bool JsonObject::setContent(const QVariantMap& content)
{
    // Always succeeds and replaces the whole content.
    m_map = content;
    return true;
}

JsonObject JsonObject::fromQVariant(const QVariant& content)
{
    JsonObject object;
    // The result of setContent is dropped, so content that is not a map gives an empty object.
    object.setContent(content);
    return object;
}

JsonObject JsonObject::fromQVariantMap(const QVariantMap& content)
{
    JsonObject object;
    object.setContent(content);
    return object;
}

bool JsonObject::loadMemory(const QByteArray& text)
{
    QVariant content;
    int line = 0;
    QString message;
    // On a parse error the object keeps its content, and the line and message are dropped.
    if (!JsonReader::parse(text, content, line, message)) {
        return false;
    }
    return setContent(content);
}

bool JsonObject::loadDevice(QIODevice& device, QString* errorText)
{
    QByteArray text;
    QString message;
    int line = 0;
    QVariant content;
    // A device that cannot be read has no line of its own: it reports line 0.
    if (!readDevice(device, text, message) || !JsonReader::parse(text, content, line, message)) {
        // errorText takes the form "<line> : <message>", whether reading or parsing failed.
        if (errorText) {
            *errorText = QString::number(line) + QStringLiteral(" : ") + message;
        }
        return false;
    }
    // A parsed text that setContent refuses returns false with errorText untouched.
    return setContent(content);
}

bool JsonObject::loadFile(const QString& path)
{
    // readDevice opens and closes the file; no error text leaves this method.
    QFile file(path);
    QByteArray text;
    QString message;
    int line = 0;
    QVariant content;
    if (!readDevice(file, text, message) || !JsonReader::parse(text, content, line, message)) {
        return false;
    }
    return setContent(content);
}

bool JsonObject::saveToDevice(QIODevice& device, QString* errorText) const
{
    QByteArray text;
    QString message;
    // The text is complete before anything reaches the device, so a value
    // that cannot be written leaves the device untouched.
    const bool ok = JsonWriter::write(QVariant(m_map), text, message) && writeDevice(device, text, message);
    // errorText is cleared on success, so a stale message never survives a good save.
    if (errorText) {
        *errorText = ok ? QString() : message;
    }
    return ok;
}

bool JsonObject::saveToFile(const QString& path, QString* errorText) const
{
    // The new content goes to a temporary file beside the target, which
    // replaces the target only once it is complete.
    QSaveFile file(path);
    QString message;
    // saveToDevice then finds the file open, so writeDevice neither reopens nor closes it, and
    // commit does the final write.
    bool ok = file.open(QIODevice::WriteOnly);
    if (!ok) {
        message = QStringLiteral("cannot open %1 for writing: %2").arg(path, file.errorString());
    } else if (!saveToDevice(file, &message)) {
        ok = false;
        message = QStringLiteral("cannot write %1: %2").arg(path, message);
        // cancelWriting discards the temporary file, so the target keeps its old content.
        file.cancelWriting();
    } else if (!file.commit()) {
        ok = false;
        message = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    if (errorText) {
        *errorText = ok ? QString() : message;
    }
    return ok;
}

bool JsonObject::excerpt(const QVariant& value, int maxLines, int maxBytes, QList<QByteArray>& lines,
                         qint64& moreLines)
{
    QString message;
    // The writer's message is dropped; only the boolean tells of a failure.
    return JsonWriter::excerpt(value, maxLines, maxBytes, lines, moreLines, message);
}

std::ostream& operator<<(std::ostream& stream, const JsonObject& object)
{
    QByteArray text;
    QString message;
    // Nothing reaches the stream when the writer fails.
    if (JsonWriter::write(QVariant(object.toQVariantMap()), text, message)) {
        stream.write(text.constData(), text.size());
    }
    return stream;
}

QDebug& operator<<(QDebug& stream, const JsonObject& object)
{
    QByteArray text;
    QString message;
    // The writer's result is not checked; the quotes go out in any case.
    JsonWriter::write(QVariant(object.toQVariantMap()), text, message);
    // A plain C string goes out unquoted and unescaped, followed by one blank
    // when the stream's automatic spacing is on.
    const QByteArray quoted = '"' + text + '"';
    return stream << quoted.constData();
}
