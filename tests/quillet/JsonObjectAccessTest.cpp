// Typed access to the members of a JSON object: results, outputs, setters.

#include "QuilletTestUtils.h"

#include <JsonObject.h>

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <list>
#include <map>
#include <type_traits>
#include <vector>

using quillettest::parsed;

namespace {

// What one typed operation did: its result and, when it wrote its output,
// the written value as text.
struct Outcome
{
    // Kept as int so has and get operations, which share no output type, compare against the same
    // plain numbers in the case tables.
    int result;
    // True when the output differs from its preset sentinel after the call.
    bool written;
    QString out;
};

using Operation = std::function<Outcome(const JsonObject&, const QString&)>;

// Widens the value to a 64-bit signed or unsigned type, matching its signedness, before
// formatting. This way char-sized types print as numbers, and the full unsigned 64-bit range
// prints without changing sign; for example, signed char -128 gives "-128".
template <typename T> QString numberText(T value)
{
    if constexpr (std::is_signed<T>::value) {
        return QString::number(static_cast<qlonglong>(value));
    } else {
        return QString::number(static_cast<qulonglong>(value));
    }
}

// A get operation run with an output preset to a value no case expects, so
// that an untouched output shows.
template <typename T>
Operation getter(JsonObject::ConvertResult (JsonObject::*get)(const QString&, T&) const, T sentinel)
{
    // A write is detected only by inequality with the sentinel, so a write that stores the
    // sentinel value itself would count as untouched; each sentinel is a value no case expects
    // (for example 99 for getInt8).
    return [get, sentinel](const JsonObject& object, const QString& key) {
        T out = sentinel;
        const int result = (object.*get)(key, out);
        return Outcome { result, !(out == sentinel), numberText(out) };
    };
}

Operation has(JsonObject::ConvertResult (JsonObject::*op)(const QString&) const)
{
    // has operations produce no output, so the outcome always reports nothing written and empty
    // text.
    return [op](const JsonObject& object, const QString& key) {
        return Outcome { (object.*op)(key), false, QString() };
    };
}

const Operation kHasInt16 = has(&JsonObject::hasInt16);
const Operation kHasUInt16 = has(&JsonObject::hasUInt16);
const Operation kHasInt32 = has(&JsonObject::hasInt32);
const Operation kHasUInt32 = has(&JsonObject::hasUInt32);
const Operation kHasInt64 = has(&JsonObject::hasInt64);
const Operation kHasUInt64 = has(&JsonObject::hasUInt64);
const Operation kGetInt8 = getter<signed char>(&JsonObject::getInt8, 99);
const Operation kGetUInt8 = getter<unsigned char>(&JsonObject::getUInt8, 199);
const Operation kGetInt16 = getter<short>(&JsonObject::getInt16, 12345);
const Operation kGetUInt16 = getter<unsigned short>(&JsonObject::getUInt16, 54321);
const Operation kGetInt32 = getter<int>(&JsonObject::getInt32, 1234567);
const Operation kGetUInt32 = getter<unsigned int>(&JsonObject::getUInt32, 7654321u);
const Operation kGetInt64 = getter<long long>(&JsonObject::getInt64, 0x123456789LL);
const Operation kGetUInt64 = getter<unsigned long long>(&JsonObject::getUInt64, 0x987654321ULL);

// One integer scenario: the member's JSON value, one has or get operation, the expected result,
// and the expected written text.
struct IntegerCase
{
    const char* name;
    const char* json; // the member's value as it stands in a file
    Operation operation;
    int result;
    const char* out; // the written output; null when the output stays untouched
};

// Result 0 marks a successful conversion and 1 a failed one. Has agrees with get, except that
// hasInt64 and hasUInt64 accept the text "abc", which the matching getters reject. Narrow getters
// leave their output untouched on failure, while the 64-bit getters write 0 for rejected texts and
// numbers, though not for an object. Range checks use the full value: 4294967297 is 2^32+1, whose
// low 32 bits are 1, yet every narrower getter rejects it.
const std::vector<IntegerCase> kIntegerCases = {
    { "70000 hasInt32", "70000", kHasInt32, 0, nullptr },
    { "70000 getInt32", "70000", kGetInt32, 0, "70000" },
    { "70000 hasUInt32", "70000", kHasUInt32, 0, nullptr },
    { "70000 hasInt16", "70000", kHasInt16, 1, nullptr },
    { "70000 getInt16", "70000", kGetInt16, 1, nullptr },
    { "70000 hasUInt16", "70000", kHasUInt16, 1, nullptr },
    { "70000 getUInt16", "70000", kGetUInt16, 1, nullptr },
    { "-1 getUInt32", "-1", kGetUInt32, 1, nullptr },
    { "-1 getInt32", "-1", kGetInt32, 0, "-1" },
    { "-1 getUInt16", "-1", kGetUInt16, 1, nullptr },
    { "-1 getUInt8", "-1", kGetUInt8, 1, nullptr },
    { "2147483648 getInt32", "2147483648", kGetInt32, 1, nullptr },
    { "2147483648 getUInt32", "2147483648", kGetUInt32, 0, "2147483648" },
    { "abc hasInt64", "\"abc\"", kHasInt64, 0, nullptr },
    { "abc getInt64 writes 0", "\"abc\"", kGetInt64, 1, "0" },
    { "abc hasUInt64", "\"abc\"", kHasUInt64, 0, nullptr },
    { "abc getUInt64 writes 0", "\"abc\"", kGetUInt64, 1, "0" },
    { "abc getInt32", "\"abc\"", kGetInt32, 1, nullptr },
    { "numeric text getInt32", "\"42\"", kGetInt32, 0, "42" },
    { "numeric text getUInt64", "\"18446744073709551615\"", kGetUInt64, 0, "18446744073709551615" },
    // Bounds are inclusive at both ends.
    { "-128 getInt8", "-128", kGetInt8, 0, "-128" },
    { "127 getInt8", "127", kGetInt8, 0, "127" },
    { "128 getInt8", "128", kGetInt8, 1, nullptr },
    { "-129 getInt8", "-129", kGetInt8, 1, nullptr },
    { "255 getUInt8", "255", kGetUInt8, 0, "255" },
    { "256 getUInt8", "256", kGetUInt8, 1, nullptr },
    { "-32768 getInt16", "-32768", kGetInt16, 0, "-32768" },
    { "32767 getInt16", "32767", kGetInt16, 0, "32767" },
    { "32768 getInt16", "32768", kGetInt16, 1, nullptr },
    { "-32769 getInt16", "-32769", kGetInt16, 1, nullptr },
    { "65535 getUInt16", "65535", kGetUInt16, 0, "65535" },
    { "65536 getUInt16", "65536", kGetUInt16, 1, nullptr },
    { "-2147483648 getInt32", "-2147483648", kGetInt32, 0, "-2147483648" },
    { "-2147483649 getInt32", "-2147483649", kGetInt32, 1, nullptr },
    { "4294967295 getUInt32", "4294967295", kGetUInt32, 0, "4294967295" },
    { "4294967296 getUInt32", "4294967296", kGetUInt32, 1, nullptr },
    // Values that only wrap-around narrowing would bring into range.
    { "2^32+1 getInt8", "4294967297", kGetInt8, 1, nullptr },
    { "2^32+1 getUInt8", "4294967297", kGetUInt8, 1, nullptr },
    { "2^32+1 getInt16", "4294967297", kGetInt16, 1, nullptr },
    { "2^32+1 hasUInt16", "4294967297", kHasUInt16, 1, nullptr },
    { "2^32+1 getUInt16", "4294967297", kGetUInt16, 1, nullptr },
    { "2^32+1 getInt32", "4294967297", kGetInt32, 1, nullptr },
    { "2^32+1 getUInt32", "4294967297", kGetUInt32, 1, nullptr },
    // The 64-bit extremes keep their exact value and never change sign.
    { "uint64 max getUInt64", "18446744073709551615", kGetUInt64, 0, "18446744073709551615" },
    { "uint64 max getInt64 writes 0", "18446744073709551615", kGetInt64, 1, "0" },
    { "uint64 max getInt32", "18446744073709551615", kGetInt32, 1, nullptr },
    { "uint64 max hasInt32", "18446744073709551615", kHasInt32, 1, nullptr },
    { "int64 min getInt64", "-9223372036854775808", kGetInt64, 0, "-9223372036854775808" },
    { "int64 min getUInt64 writes 0", "-9223372036854775808", kGetUInt64, 1, "0" },
    { "int64 max getInt64", "9223372036854775807", kGetInt64, 0, "9223372036854775807" },
    { "-1 getUInt64 writes 0", "-1", kGetUInt64, 1, "0" },
    { "1e30 getInt64 writes 0", "1e30", kGetInt64, 1, "0" },
    { "1e30 getUInt64 writes 0", "1e30", kGetUInt64, 1, "0" },
    { "-2.0 getUInt32", "-2.0", kGetUInt32, 1, nullptr },
    { "1000.0 getInt16", "1000.0", kGetInt16, 0, "1000" },
    // Fractions round as the toolkit's conversion rounds them: halves upwards.
    { "2.5 getInt32", "2.5", kGetInt32, 0, "3" },
    { "-2.5 getInt32", "-2.5", kGetInt32, 0, "-2" },
    { "-2.5 getInt64", "-2.5", kGetInt64, 0, "-2" },
    { "-0.4 getUInt16", "-0.4", kGetUInt16, 0, "0" },
    { "-0.5 getUInt32", "-0.5", kGetUInt32, 0, "0" },
    { "-0.6 getUInt32", "-0.6", kGetUInt32, 1, nullptr },
    { "-0.6 getUInt64 writes 0", "-0.6", kGetUInt64, 1, "0" },
    { "null getInt32", "null", kGetInt32, 1, nullptr },
    { "null hasInt64", "null", kHasInt64, 1, nullptr },
    { "list getUInt16", "[1]", kGetUInt16, 1, nullptr },
    { "object getInt64 untouched", "{}", kGetInt64, 1, nullptr },
};

// Each case wraps its value as member "v" of a one-key object.
TEST(JsonObjectIntegerAccess, ResultsAndOutputs)
{
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = parsed(QByteArray("{\"v\": ") + c.json + "}");
        const Outcome outcome = c.operation(object, QStringLiteral("v"));
        EXPECT_EQ(outcome.result, c.result);
        // The write flag must match whether the case expects output. The text is compared only
        // when both sides agree that something was written, so a flag mismatch is reported once.
        EXPECT_EQ(outcome.written, c.out != nullptr);
        // Fractions: 2.5 rounds to 3 and -2.5 to -2. -0.5 rounds to 0, which an unsigned type
        // holds, while -0.6 rounds to -1, which is out of range and fails.
        if (c.out && outcome.written) {
            EXPECT_EQ(outcome.out, QString::fromLatin1(c.out));
        }
    }
}

TEST(JsonObjectIntegerAccess, AbsentKeyGivesMissingAndLeavesOutput)
{
    // A missing key must give CONVERT_MISSING, which is distinct from a failed conversion. Even
    // the 64-bit getters must leave their output untouched in that case.
    const JsonObject object = parsed("{\"v\": 1}");
    for (const Operation& operation :
         { kHasInt16, kHasUInt16, kHasInt32, kHasUInt32, kHasInt64, kHasUInt64, kGetInt8, kGetUInt8,
           kGetInt16, kGetUInt16, kGetInt32, kGetUInt32, kGetInt64, kGetUInt64 }) {
        const Outcome outcome = operation(object, QStringLiteral("w"));
        EXPECT_EQ(outcome.result, JsonObject::CONVERT_MISSING);
        EXPECT_FALSE(outcome.written);
    }
}

// The text, character and container kinds, each with a value written to a
// variant for comparison.
using ValueOperation = std::function<int(const JsonObject&, QVariant&)>;

// One scenario for the boolean, character, text and container operations. The expected output is
// held as a variant so that different value types fit in one table.
struct ValueCase
{
    const char* name;
    const char* json;
    ValueOperation operation;
    int result;
    QVariant out; // invalid when the output must stay untouched
};

// Records the output into the variant only when it changed from the sentinel, and always reads key
// "v".
template <typename T>
ValueOperation valueGetter(JsonObject::ConvertResult (JsonObject::*get)(const QString&, T&) const, T sentinel)
{
    return [get, sentinel](const JsonObject& object, QVariant& out) {
        T value = sentinel;
        const int result = (object.*get)(QStringLiteral("v"), value);
        if (!(value == sentinel)) {
            out = QVariant::fromValue(value);
        }
        return result;
    };
}

ValueOperation valueHas(JsonObject::ConvertResult (JsonObject::*op)(const QString&) const)
{
    // has operations never touch the output variant, so their cases expect it to stay invalid.
    return [op](const JsonObject& object, QVariant&) {
        return static_cast<int>((object.*op)(QStringLiteral("v")));
    };
}

// getBoolean writes false for "false": its sentinel cannot show that, so the
// boolean output is recorded whenever the result is 0.
const ValueOperation kGetBoolean = [](const JsonObject& object, QVariant& out) {
    // The preset false cannot reveal whether a write happened, so recording depends on the result
    // instead.
    bool value = false;
    const int result = object.getBoolean(QStringLiteral("v"), value);
    if (result == 0) {
        out = value;
    }
    return result;
};
const ValueOperation kHasBoolean = valueHas(&JsonObject::hasBoolean);
const ValueOperation kHasChar = valueHas(&JsonObject::hasChar);
// '#' matches none of the one-character cases ("x", "z"), so a write is always visible.
const ValueOperation kGetChar = valueGetter<char>(&JsonObject::getChar, '#');
const ValueOperation kHasByte = valueHas(&JsonObject::hasByte);
const ValueOperation kGetByte = valueGetter<unsigned char>(&JsonObject::getByte, '#');
const ValueOperation kHasString = valueHas(&JsonObject::hasString);
// "#unset" is a text no case expects, so even a write of the empty text shows.
const ValueOperation kGetString = valueGetter<QString>(&JsonObject::getString, QStringLiteral("#unset"));
const ValueOperation kHasStringList = valueHas(&JsonObject::hasStringList);
const ValueOperation kGetStringList
    = valueGetter<QStringList>(&JsonObject::getStringList, QStringList { QStringLiteral("#unset") });
const ValueOperation kHasList = valueHas(&JsonObject::hasList);
const ValueOperation kGetList
    = valueGetter<QVariantList>(&JsonObject::getList, QVariantList { QStringLiteral("#") });
const ValueOperation kHasMap = valueHas(&JsonObject::hasMap);
const ValueOperation kHasObject = valueHas(&JsonObject::hasObject);

// Booleans accept JSON true and false and the exact lowercase texts, but not "True" or the numbers
// 0 and 1. Characters and bytes need a text of exactly one character. getString turns numbers and
// booleans into text but rejects null, lists and objects. getStringList wraps a single text into a
// one-element list. JSON integers come back from getList as long long, hence 1LL. hasMap and
// hasObject accept only real objects, not a text that contains braces.
const std::vector<ValueCase> kValueCases = {
    { "text true", "\"true\"", kGetBoolean, 0, true },
    { "text true has", "\"true\"", kHasBoolean, 0, QVariant() },
    { "text false", "\"false\"", kGetBoolean, 0, false },
    { "JSON true", "true", kGetBoolean, 0, true },
    { "JSON false", "false", kGetBoolean, 0, false },
    { "text True", "\"True\"", kGetBoolean, 1, QVariant() },
    { "text True has", "\"True\"", kHasBoolean, 1, QVariant() },
    { "number 1", "1", kGetBoolean, 1, QVariant() },
    { "number 0", "0", kGetBoolean, 1, QVariant() },
    { "null boolean", "null", kGetBoolean, 1, QVariant() },
    { "one character", "\"x\"", kGetChar, 0, QVariant::fromValue('x') },
    { "one character has", "\"x\"", kHasChar, 0, QVariant() },
    { "two characters", "\"xy\"", kGetChar, 1, QVariant() },
    { "two characters has", "\"xy\"", kHasChar, 1, QVariant() },
    { "empty text character", "\"\"", kGetChar, 1, QVariant() },
    { "one byte", "\"z\"", kGetByte, 0, QVariant::fromValue(static_cast<unsigned char>('z')) },
    { "one byte has", "\"z\"", kHasByte, 0, QVariant() },
    { "two bytes", "\"zz\"", kGetByte, 1, QVariant() },
    { "null character", "null", kGetChar, 1, QVariant() },
    { "text", "\"abc\"", kGetString, 0, QStringLiteral("abc") },
    { "empty text", "\"\"", kGetString, 0, QStringLiteral("") },
    { "number as text", "12", kGetString, 0, QStringLiteral("12") },
    { "boolean as text", "true", kGetString, 0, QStringLiteral("true") },
    { "null as text", "null", kGetString, 1, QVariant() },
    { "null has text", "null", kHasString, 1, QVariant() },
    { "list as text", "[1, 2]", kGetString, 1, QVariant() },
    { "object as text", "{}", kGetString, 1, QVariant() },
    { "text list", "[\"a\", \"b\"]", kGetStringList, 0, QStringList { "a", "b" } },
    { "single text as list", "\"a\"", kGetStringList, 0, QStringList { "a" } },
    { "number as text list", "5", kGetStringList, 1, QVariant() },
    { "null as text list", "null", kGetStringList, 1, QVariant() },
    { "object as text list", "{}", kHasStringList, 1, QVariant() },
    { "list", "[1, \"a\"]", kGetList, 0, QVariantList { 1LL, QStringLiteral("a") } },
    { "text as list", "\"a\"", kHasList, 1, QVariant() },
    { "object as list", "{}", kGetList, 1, QVariant() },
    { "object has map", "{\"a\": 1}", kHasMap, 0, QVariant() },
    { "object has object", "{}", kHasObject, 0, QVariant() },
    { "list has map", "[]", kHasMap, 1, QVariant() },
    { "text has object", "\"{}\"", kHasObject, 1, QVariant() },
};

TEST(JsonObjectValueAccess, ResultsAndOutputs)
{
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = parsed(QByteArray("{\"v\": ") + c.json + "}");
        // Starts invalid, so a validity mismatch shows an unexpected write or a write that is
        // missing.
        QVariant out;
        EXPECT_EQ(c.operation(object, out), c.result);
        EXPECT_EQ(out.isValid(), c.out.isValid());
        if (c.out.isValid()) {
            EXPECT_EQ(out, c.out) << out.toString().toStdString();
        }
    }
}

TEST(JsonObjectValueAccess, AbsentKeyGivesMissing)
{
    // Only "w" exists, so each operation, which reads "v", meets a missing key.
    const JsonObject object = parsed("{\"w\": 1}");
    for (const ValueOperation& operation :
         { kGetBoolean, kHasBoolean, kHasChar, kGetChar, kHasByte, kGetByte, kHasString, kGetString,
           kHasStringList, kGetStringList, kHasList, kGetList, kHasMap, kHasObject }) {
        QVariant out;
        EXPECT_EQ(operation(object, out), JsonObject::CONVERT_MISSING);
        EXPECT_FALSE(out.isValid());
    }
}

TEST(JsonObjectValueAccess, PresenceAndNull)
{
    const JsonObject object = parsed("{\"nothing\": null, \"zero\": 0, \"empty\": \"\"}");
    // A null member is present, so hasValue succeeds. hasNullValue is true only for null, not for
    // 0 or the empty text, and an absent key gives MISSING for both checks.
    EXPECT_EQ(object.hasValue(QStringLiteral("nothing")), JsonObject::CONVERT_OK);
    EXPECT_EQ(object.hasNullValue(QStringLiteral("nothing")), JsonObject::CONVERT_OK);
    EXPECT_EQ(object.hasNullValue(QStringLiteral("zero")), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(object.hasNullValue(QStringLiteral("empty")), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(object.hasValue(QStringLiteral("absent")), JsonObject::CONVERT_MISSING);
    EXPECT_EQ(object.hasNullValue(QStringLiteral("absent")), JsonObject::CONVERT_MISSING);

    QVariant out(7);
    // Reading a null member succeeds and overwrites the output with an invalid variant. Reading an
    // absent key leaves the preset 7 in place.
    EXPECT_EQ(object.getValue(QStringLiteral("nothing"), out), JsonObject::CONVERT_OK);
    EXPECT_FALSE(out.isValid());
    out = 7;
    EXPECT_EQ(object.getValue(QStringLiteral("absent"), out), JsonObject::CONVERT_MISSING);
    EXPECT_EQ(out, QVariant(7));
}

TEST(JsonObjectNestedAccess, GetObjectReplacesTheWholeOutput)
{
    const JsonObject object = parsed("{\"n\": {\"a\": 1}, \"t\": \"x\"}");
    JsonObject out = parsed("{\"old\": true}");
    // On success the output object is replaced whole, so its old key "old" is gone.
    EXPECT_EQ(object.getObject(QStringLiteral("n"), out), JsonObject::CONVERT_OK);
    EXPECT_EQ(out.getAttributeNames(), QStringList { "a" });

    // A text member cannot become an object; the call fails and keeps the previous output.
    EXPECT_EQ(object.getObject(QStringLiteral("t"), out), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(out.getAttributeNames(), QStringList { "a" });
    QVariantMap map;
    EXPECT_EQ(object.getMap(QStringLiteral("n"), map), JsonObject::CONVERT_OK);
    EXPECT_EQ(map.value(QStringLiteral("a")), QVariant(1));
}

TEST(JsonObjectNestedAccess, ObjectListAndObjectMap)
{
    const JsonObject object = parsed(R"({
        "objects": [{"i": 1}, {"i": 2}],
        "mixed": [{"i": 1}, 2],
        "text": "x",
        "members": {"b": {"i": 2}, "a": {"i": 1}},
        "badMembers": {"a": {"i": 1}, "b": 3}
    })");
    // A one-element list that each call starts from, so the checks can see whether a call cleared,
    // kept or replaced the output.
    const JsonObjectList previousList { parsed("{\"previous\": 1}") };

    JsonObjectList list = previousList;
    ASSERT_EQ(object.getObjectList(QStringLiteral("objects"), list), JsonObject::CONVERT_OK);
    ASSERT_EQ(list.size(), 2u);
    int i = 0;
    EXPECT_EQ(list.front().getInt32(QStringLiteral("i"), i), JsonObject::CONVERT_OK);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(list.back().getInt32(QStringLiteral("i"), i), JsonObject::CONVERT_OK);
    EXPECT_EQ(i, 2);

    list = previousList;
    // A list holding a non-object element fails and leaves the output empty. A member that is not
    // a list at all fails and keeps the previous content, and an absent key does the same with
    // MISSING.
    EXPECT_EQ(object.getObjectList(QStringLiteral("mixed"), list), JsonObject::CONVERT_FAILED);
    EXPECT_TRUE(list.empty());
    list = previousList;
    EXPECT_EQ(object.getObjectList(QStringLiteral("text"), list), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(object.getObjectList(QStringLiteral("absent"), list), JsonObject::CONVERT_MISSING);
    EXPECT_EQ(list.size(), 1u);

    // getObjectMap follows the same pattern: success replaces the map, with keys in ascending
    // order ("a" first though "b" comes first in the file).
    const JsonObjectMap previousMap { { QStringLiteral("previous"), JsonObject() } };
    JsonObjectMap map = previousMap;
    ASSERT_EQ(object.getObjectMap(QStringLiteral("members"), map), JsonObject::CONVERT_OK);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, QStringLiteral("a"));
    EXPECT_EQ(map[QStringLiteral("b")].getInt32(QStringLiteral("i"), i), JsonObject::CONVERT_OK);
    EXPECT_EQ(i, 2);

    map = previousMap;
    // A member map with a non-object value fails and clears the output. A list member fails and
    // keeps the previous single entry.
    EXPECT_EQ(object.getObjectMap(QStringLiteral("badMembers"), map), JsonObject::CONVERT_FAILED);
    EXPECT_TRUE(map.empty());
    map = previousMap;
    EXPECT_EQ(object.getObjectMap(QStringLiteral("objects"), map), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(object.getObjectMap(QStringLiteral("absent"), map), JsonObject::CONVERT_MISSING);
}

TEST(JsonObjectNestedAccess, IntegerLists)
{
    const JsonObject object = parsed(R"({
        "shorts": [1, -2, 32767],
        "tooWide": [1, 70000],
        "bytes": [0, 255],
        "wideBytes": [0, 256],
        "huge": [18446744073709551615, 0],
        "negative": [-1],
        "text": "1"
    })");
    // Preset to {9}, so success is seen to replace the vector rather than append to it.
    std::vector<short> shorts { 9 };
    EXPECT_EQ(object.getInt16List(QStringLiteral("shorts"), shorts), JsonObject::CONVERT_OK);
    EXPECT_EQ(shorts, (std::vector<short> { 1, -2, 32767 }));
    // 70000 does not fit 16 bits, so the call fails and, unlike getObjectList, keeps the previous
    // content.
    EXPECT_EQ(object.getInt16List(QStringLiteral("tooWide"), shorts), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(shorts, (std::vector<short> { 1, -2, 32767 }));
    EXPECT_EQ(object.getInt16List(QStringLiteral("text"), shorts), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(object.getInt16List(QStringLiteral("absent"), shorts), JsonObject::CONVERT_MISSING);

    std::vector<int> ints;
    // The same values fit 32 bits, and 70000 also makes the unsigned 16-bit list fail.
    EXPECT_EQ(object.getInt32List(QStringLiteral("tooWide"), ints), JsonObject::CONVERT_OK);
    EXPECT_EQ(ints, (std::vector<int> { 1, 70000 }));
    std::vector<unsigned short> ushorts;
    EXPECT_EQ(object.getUInt16List(QStringLiteral("tooWide"), ushorts), JsonObject::CONVERT_FAILED);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(object.getByteList(QStringLiteral("bytes"), bytes), JsonObject::CONVERT_OK);
    EXPECT_EQ(bytes, (std::vector<unsigned char> { 0, 255 }));
    EXPECT_EQ(object.getByteList(QStringLiteral("wideBytes"), bytes), JsonObject::CONVERT_FAILED);
    std::vector<unsigned long long> huge;
    // The unsigned 64-bit maximum keeps its exact value, but it is out of range for the signed
    // 64-bit list.
    EXPECT_EQ(object.getUInt64List(QStringLiteral("huge"), huge), JsonObject::CONVERT_OK);
    EXPECT_EQ(huge, (std::vector<unsigned long long> { std::numeric_limits<unsigned long long>::max(), 0 }));
    std::vector<long long> longs;
    EXPECT_EQ(object.getInt64List(QStringLiteral("huge"), longs), JsonObject::CONVERT_FAILED);
    std::vector<unsigned int> uints;
    // A negative element fails both unsigned lists.
    EXPECT_EQ(object.getUInt32List(QStringLiteral("negative"), uints), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(object.getUInt64List(QStringLiteral("negative"), huge), JsonObject::CONVERT_FAILED);
}

enum class Platform
{
    Soc,
    Android,
    Windows
};

TEST(JsonObjectEnumList, MapsNamesAndStopsAtTheFirstUnknown)
{
    // Maps only "x" and "y"; Windows has no name and serves as prior content that must survive.
    const std::map<QString, Platform> names {
        { QStringLiteral("x"), Platform::Soc },
        { QStringLiteral("y"), Platform::Android },
    };
    const JsonObject object = parsed(R"({
        "partly": ["x", "z", "y"],
        "known": ["y", "x"],
        "nested": ["x", ["y"]],
        "text": "x",
        "empty": []
    })");

    std::list<Platform> out;
    // Names convert in order until the first unknown name ("z"). The values converted before it
    // stay appended, so only Soc remains and "y" is never reached.
    EXPECT_EQ(object.getEnumList(QStringLiteral("partly"), names, out), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(out, std::list<Platform> { Platform::Soc });

    out = { Platform::Windows };
    // Converted values are appended after the existing content, which is not cleared.
    EXPECT_EQ(object.getEnumList(QStringLiteral("known"), names, out), JsonObject::CONVERT_OK);
    EXPECT_EQ(out, (std::list<Platform> { Platform::Windows, Platform::Android, Platform::Soc }));

    out.clear();
    // A nested list element stops conversion just as an unknown name does.
    EXPECT_EQ(object.getEnumList(QStringLiteral("nested"), names, out), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(out, std::list<Platform> { Platform::Soc });
    out.clear();
    // A non-list member fails and an empty list succeeds, but neither appends anything, and an
    // absent key gives MISSING, so the list stays empty.
    EXPECT_EQ(object.getEnumList(QStringLiteral("text"), names, out), JsonObject::CONVERT_FAILED);
    EXPECT_EQ(object.getEnumList(QStringLiteral("empty"), names, out), JsonObject::CONVERT_OK);
    EXPECT_EQ(object.getEnumList(QStringLiteral("absent"), names, out), JsonObject::CONVERT_MISSING);
    EXPECT_TRUE(out.empty());
}

// One setValue overload call, the QMetaType id the stored variant must have, and the value it must
// equal.
struct SetterCase
{
    const char* name;
    std::function<void(JsonObject&)> set;
    int type;
    QVariant value;
};

TEST(JsonObjectSetters, StoredVariantTypes)
{
    const char byteText[] = "byte text";
    // Points to the same bytes as an unsigned char pointer, to reach that setValue overload.
    const unsigned char* unsignedText = reinterpret_cast<const unsigned char*>(byteText);
    const QVariantMap innerMap { { QStringLiteral("i"), 1 } };
    const JsonObject inner = JsonObject::fromQVariantMap(innerMap);

    // char and unsigned char are stored as Int holding their numbers (-56, 200), not as
    // characters. short and unsigned short keep their own types. Both pointer kinds become
    // QString. A JsonObject becomes a QVariantMap, a JsonObjectList a list of maps, a
    // JsonObjectMap a map of maps, and a plain QVariant is stored as given.
    const std::vector<SetterCase> cases = {
        { "char -56", [](JsonObject& o) { o.setValue("v", static_cast<char>(-56)); }, QMetaType::Int, -56 },
        { "unsigned char 200", [](JsonObject& o) { o.setValue("v", static_cast<unsigned char>(200)); },
          QMetaType::Int, 200 },
        { "short", [](JsonObject& o) { o.setValue("v", static_cast<short>(-5)); }, QMetaType::Short,
          QVariant::fromValue<short>(-5) },
        { "unsigned short", [](JsonObject& o) { o.setValue("v", static_cast<unsigned short>(65535)); },
          QMetaType::UShort, QVariant::fromValue<unsigned short>(65535) },
        { "int", [](JsonObject& o) { o.setValue("v", -7); }, QMetaType::Int, -7 },
        { "unsigned int", [](JsonObject& o) { o.setValue("v", 7u); }, QMetaType::UInt, 7u },
        { "long long", [](JsonObject& o) { o.setValue("v", std::numeric_limits<long long>::min()); },
          QMetaType::LongLong, std::numeric_limits<qlonglong>::min() },
        { "unsigned long long",
          [](JsonObject& o) { o.setValue("v", std::numeric_limits<unsigned long long>::max()); },
          QMetaType::ULongLong, std::numeric_limits<qulonglong>::max() },
        { "bool", [](JsonObject& o) { o.setValue("v", true); }, QMetaType::Bool, true },
        { "QString", [](JsonObject& o) { o.setValue("v", QStringLiteral("text")); }, QMetaType::QString,
          QStringLiteral("text") },
        { "char pointer", [&](JsonObject& o) { o.setValue("v", byteText); }, QMetaType::QString,
          QStringLiteral("byte text") },
        { "unsigned char pointer", [&](JsonObject& o) { o.setValue("v", unsignedText); }, QMetaType::QString,
          QStringLiteral("byte text") },
        { "string list",
          [](JsonObject& o) {
              o.setValue("v", QStringList { "a", "b" });
          },
          QMetaType::QStringList, QStringList { "a", "b" } },
        { "variant list",
          [](JsonObject& o) {
              o.setValue("v", QVariantList { 1, "a" });
          },
          QMetaType::QVariantList, QVariantList { 1, "a" } },
        { "variant map", [&](JsonObject& o) { o.setValue("v", innerMap); }, QMetaType::QVariantMap,
          innerMap },
        { "object", [&](JsonObject& o) { o.setValue("v", inner); }, QMetaType::QVariantMap, innerMap },
        { "object list",
          [&](JsonObject& o) {
              // The empty JsonObject must come back as an empty QVariantMap element.
              o.setValue("v", JsonObjectList { inner, JsonObject() });
          },
          QMetaType::QVariantList, QVariantList { innerMap, QVariantMap() } },
        { "object map",
          [&](JsonObject& o) {
              o.setValue("v", JsonObjectMap { { QStringLiteral("k"), inner } });
          },
          QMetaType::QVariantMap, QVariantMap { { QStringLiteral("k"), innerMap } } },
        { "variant", [](JsonObject& o) { o.setValue("v", QVariant(2.5)); }, QMetaType::Double, 2.5 },
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The new value replaces whatever the key held.
        JsonObject object = parsed("{\"v\": [\"old\"], \"other\": 1}");
        // "v" starts as a list, so each setter must replace a value of a different type.
        c.set(object);
        QVariant stored;
        ASSERT_EQ(object.getValue(QStringLiteral("v"), stored), JsonObject::CONVERT_OK);
        // The type id is compared separately because variants of different numeric types can
        // compare equal by value; the type name is printed on failure.
        EXPECT_EQ(stored.userType(), c.type) << stored.typeName();
        EXPECT_EQ(stored, c.value);
        // Setting must neither add keys nor remove "other".
        EXPECT_EQ(object.getAttributeNames(), (QStringList { "other", "v" }));
    }
}

TEST(JsonObjectSetters, InvalidVariantIsJsonNull)
{
    JsonObject object;
    object.setValue(QStringLiteral("v"), QVariant());
    EXPECT_EQ(object.hasNullValue(QStringLiteral("v")), JsonObject::CONVERT_OK);
    // The saved text must show the member with a JSON null value.
    EXPECT_EQ(quillettest::savedText(object), QByteArray("{\n    \"v\": null\n}\n"));
}

TEST(JsonObjectWhole, KeysInAscendingOrder)
{
    JsonObject object;
    object.setValue(QStringLiteral("b"), 1);
    object.setValue(QStringLiteral("a"), 2);
    object.setValue(QStringLiteral("C"), 3);
    // Keys sort by code point, so the uppercase "C" comes before the lowercase "a".
    EXPECT_EQ(object.getAttributeNames(), (QStringList { "C", "a", "b" }));

    QStringList iterated;
    const JsonObject& view = object;
    // Iterating a const object visits keys in the same ascending order.
    for (auto it = view.begin(); it != view.end(); ++it) {
        iterated << it.key();
    }
    EXPECT_EQ(iterated, (QStringList { "C", "a", "b" }));

    object.removeValue(QStringLiteral("a"));
    // Removing a key that is not there leaves the object unchanged.
    object.removeValue(QStringLiteral("absent"));
    EXPECT_EQ(object.getAttributeNames(), (QStringList { "C", "b" }));
    EXPECT_FALSE(object.empty());
    object.clear();
    EXPECT_TRUE(object.empty());
}

TEST(JsonObjectWhole, CopiesAreIndependent)
{
    const JsonObject original = parsed("{\"a\": 1, \"b\": {\"c\": 2}}");
    JsonObject copy(original);
    copy.setValue(QStringLiteral("a"), 10);
    // Every value of the copy is overwritten through its iterator, including the nested object
    // "b", which turns into a text in the copy only.
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        it.value() = QStringLiteral("changed");
    }
    JsonObject assigned;
    assigned = original;
    assigned.removeValue(QStringLiteral("b"));

    int a = 0;
    // The original keeps a:1 and its object "b" after the copy was changed, so copy construction
    // does not share content.
    EXPECT_EQ(original.getInt32(QStringLiteral("a"), a), JsonObject::CONVERT_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(original.hasObject(QStringLiteral("b")), JsonObject::CONVERT_OK);
    QString text;
    EXPECT_EQ(copy.getString(QStringLiteral("b"), text), JsonObject::CONVERT_OK);
    EXPECT_EQ(text, QStringLiteral("changed"));
    EXPECT_EQ(assigned.getAttributeNames(), QStringList { "a" });

    JsonObject& self = assigned;
    // Self-assignment through a reference must keep the content.
    assigned = self;
    EXPECT_EQ(assigned.getAttributeNames(), QStringList { "a" });
}

} // namespace
