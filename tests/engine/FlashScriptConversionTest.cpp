// Conversions between QVariant and script values, row by row of both
// tables, and objects that contain themselves.

#include "EngineTestDoubles.h"

#include <FlashRunner.h>
#include <FlashScriptEngine.h>

#include <QDateTime>
#include <QRegExp>
#include <QScriptEngine>
#include <QScriptValueIterator>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace enginetest;

namespace {

// A script value written out: its kind and content; objects list their
// enumerable own properties in order, arrays their length first.
QString describe(const QScriptValue& value)
{
    // A default-constructed QScriptValue is not valid, and every other query on it would also be
    // false, so it is named first; the order below matters as well.
    if (!value.isValid()) {
        return QStringLiteral("invalid");
    }
    if (value.isUndefined()) {
        return QStringLiteral("undefined");
    }
    if (value.isNull()) {
        return QStringLiteral("null");
    }
    if (value.isBool()) {
        return QStringLiteral("boolean:") + value.toString();
    }
    if (value.isNumber()) {
        return QStringLiteral("number:") + value.toString();
    }
    if (value.isString()) {
        return QStringLiteral("string:") + value.toString();
    }
    // Dates, regular expressions and variant wrappers are also script objects, so they are tested
    // before the generic object branch below; otherwise they would print as "object{...}".
    if (value.isDate()) {
        return QStringLiteral("date:") + value.toDateTime().toString(Qt::ISODateWithMs);
    }
    if (value.isRegExp()) {
        return QStringLiteral("regexp:") + value.toString();
    }
    if (value.isVariant()) {
        return QStringLiteral("variant:") + QString::fromLatin1(value.toVariant().typeName());
    }
    // An array shows its "length" property inside the brackets, e.g. a two-element list starts
    // "array[2]{"; any other object starts "object{".
    QString text = value.isArray() ? QStringLiteral("array[")
            + value.property(QStringLiteral("length")).toString() + QStringLiteral("]{")
                                   : QStringLiteral("object{");
    QStringList properties;
    // The iterator walks only the value's own properties. An array's "length" is flagged
    // SkipInEnumeration, so the filter below drops it and a list reads "0=...,1=..." only.
    QScriptValueIterator property(value);
    while (property.hasNext()) {
        property.next();
        if (!(property.flags() & QScriptValue::SkipInEnumeration)) {
            // Recurses with no record of visited objects, so it may only be given values built
            // from QVariants, which cannot contain themselves.
            properties << property.name() + QLatin1Char('=') + describe(property.value());
        }
    }
    return text + properties.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

TEST(FlashScriptConversionTest, VariantToScriptValueRows)
{
    struct Case
    {
        const char* name;
        QVariant value;
        QString expected;
    };
    // The 6 milliseconds check that the date row keeps sub-second precision through the
    // ISODateWithMs form.
    const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5, 6));
    // Null variants of any type give null, while an empty but non-null string stays a string.
    // QVariantMap sorts its keys, so "a" prints before "b" whatever the initializer order. A QDate
    // becomes a date at local midnight. QChar, QByteArray, QTime and float have no script
    // counterpart and stay wrapped as variants.
    const std::vector<Case> cases = {
        { "invalid", QVariant(), "undefined" },
        { "null string", QVariant(QString()), "null" },
        { "null of another type", QVariant(QVariant::Int), "null" },
        { "null date", QVariant(QDate()), "null" },
        { "bool", QVariant(true), "boolean:true" },
        { "int", QVariant(-3), "number:-3" },
        { "unsigned int", QVariant(4000000000u), "number:4000000000" },
        { "long long", QVariant(qlonglong(1) << 40), "number:1099511627776" },
        { "unsigned long long", QVariant(qulonglong(1) << 41), "number:2199023255552" },
        { "double", QVariant(2.5), "number:2.5" },
        { "map in key order", QVariant(QVariantMap { { "b", 1 }, { "a", QStringLiteral("x") } }),
          "object{a=string:x,b=number:1}" },
        { "list", QVariant(QVariantList { QStringLiteral("a"), QStringLiteral("b") }),
          "array[2]{0=string:a,1=string:b}" },
        { "string list", QVariant(QStringList { QStringLiteral("x") }), "array[1]{0=string:x}" },
        { "nested", QVariant(QVariantList { QVariantMap { { "k", QVariant() } }, QVariantList {} }),
          "array[2]{0=object{k=undefined},1=array[0]{}}" },
        { "empty string", QVariant(QString(QLatin1String(""))), "string:" },
        { "url", QVariant(QUrl(QStringLiteral("http://host/path"))), "string:http://host/path" },
        { "date", QVariant(QDate(2020, 1, 2)),
          "date:" + QDateTime(QDate(2020, 1, 2), QTime(0, 0)).toString(Qt::ISODateWithMs) },
        { "date and time", QVariant(when), "date:" + when.toString(Qt::ISODateWithMs) },
        { "regular expression", QVariant(QRegExp(QStringLiteral("a+b"), Qt::CaseInsensitive)),
          "regexp:/a+b/i" },
        { "char", QVariant(QChar('x')), "variant:QChar" },
        { "byte array", QVariant(QByteArray("ab")), "variant:QByteArray" },
        { "time", QVariant(QTime(1, 2)), "variant:QTime" },
        { "float", QVariant(1.5f), "variant:float" },
    };
    // Declared before the runner, so locals are destroyed in reverse and the scanner outlives the
    // device built on it.
    CountingScanner scanner;
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, makeDevice(&scanner, Mos), nullptr, {}));
    FlashScriptEngine engine(*runner);
    for (const Case& c : cases) {
        // Names the failing row in the gtest output, since all rows share one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(engine.VariantToScriptValue(c.value)), c.expected);
    }
}

TEST(FlashScriptConversionTest, ScriptValueToVariantRows)
{
    struct Case
    {
        const char* name;
        // Builds the value inside the engine it is given, because a QScriptValue belongs to one
        // engine; the values are made lazily in the loop's engine.
        std::function<QScriptValue(QScriptEngine&)> make;
        QVariant expected; // compared with its type
    };
    // The inner lambda captures only the pointer, which is safe because every argument is a string
    // literal with static storage.
    const auto script = [](const char* text) {
        return [text](QScriptEngine& engine) { return engine.evaluate(QString::fromLatin1(text)); };
    };
    // Declared before the cases so the QObject wrapper made in its row still has a live object
    // when the loop runs.
    QObject someObject;
    // Invalid, undefined, meta-object, QObject and function values all give an invalid variant.
    // Script null gives a null QString, numbers come back as double (3.0), and dates come back in
    // local time. Arrays become maps whose keys include "length". A duplicated object key keeps
    // its later value, non-enumerable properties are included, and the error row expects only its
    // message and code.
    const std::vector<Case> cases = {
        { "not valid", [](QScriptEngine&) { return QScriptValue(); }, QVariant() },
        { "undefined", script("undefined"), QVariant() },
        { "meta object",
          [](QScriptEngine& engine) { return engine.newQMetaObject(&QObject::staticMetaObject); },
          QVariant() },
        { "QObject", [&someObject](QScriptEngine& engine) { return engine.newQObject(&someObject); },
          QVariant() },
        { "function", script("(function () { return 1; })"), QVariant() },
        { "null", script("null"), QVariant(QVariant::String) },
        { "number", script("3"), QVariant(3.0) },
        { "date", script("new Date(Date.UTC(2020, 0, 2, 3, 4, 5))"),
          QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC).toLocalTime()) },
        { "boolean", script("1 < 2"), QVariant(true) },
        { "regular expression", script("/a+b/i"),
          QVariant(QRegExp(QStringLiteral("a+b"), Qt::CaseInsensitive, QRegExp::RegExp2)) },
        { "variant object", [](QScriptEngine& engine) { return engine.newVariant(QVariant(QChar('x'))); },
          QVariant(QChar('x')) },
        { "array", script("['a', 'b']"),
          QVariant(QVariantMap {
              { "0", QStringLiteral("a") }, { "1", QStringLiteral("b") }, { "length", 2.0 } }) },
        { "object with a later property of the same name", script("({ a: 1, b: { c: 'x' }, a: 2 })"),
          QVariant(QVariantMap { { "a", 2.0 }, { "b", QVariantMap { { "c", QStringLiteral("x") } } } }) },
        { "non-enumerable properties too",
          script("var o = {}; Object.defineProperty(o, 'hidden', { value: true, enumerable: false }); o"),
          QVariant(QVariantMap { { "hidden", true } }) },
        { "error object", script("var e = new Error('boom'); e.code = 7; e"),
          QVariant(QVariantMap { { "message", QStringLiteral("boom") }, { "code", 7.0 } }) },
        { "string", script("'text'"), QVariant(QStringLiteral("text")) },
        { "empty string", script("''"), QVariant(QString(QLatin1String(""))) },
    };
    QScriptEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion is static, so a plain QScriptEngine is enough here and no runner is
        // needed.
        const QVariant converted = FlashScriptEngine::ScriptValueToVariant(c.make(engine));
        // Checked separately because QVariant equality may convert between types, e.g. int 3
        // against double 3.0. Checking the type and the null flag keeps a null QString distinct
        // from an empty one.
        EXPECT_EQ(converted.isValid(), c.expected.isValid());
        EXPECT_EQ(converted.userType(), c.expected.userType()) << converted.typeName();
        EXPECT_EQ(converted.isNull(), c.expected.isNull());
        EXPECT_EQ(converted, c.expected);
    }
}

TEST(FlashScriptConversionTest, SelfContainingObjectsEnd)
{
    // Inside itself the object converts to an invalid variant; an object
    // reached twice beside itself converts both times.
    CountingScanner scanner;
    const FlashRunnerPtr runner(new FlashRunner(nullptr, nullptr, makeDevice(&scanner, Mos), nullptr, {}));
    QScriptValue result;
    int line = 0;
    // "shared" is reached twice beside the root (left and right) and again inside the list, while
    // "o" is reached through itself in "self" and in the list.
    ASSERT_TRUE(runner->executeScript(QStringLiteral("var shared = { n: 1 };"
                                                     " var o = { name: 'o', left: shared, right: shared };"
                                                     " o.self = o; o.list = [o, shared]; o"),
                                      result, line, {}));
    const QVariantMap shared { { "n", 1.0 } };
    // "shared" converts in full at every place it appears, and only the repeats of "o" inside "o"
    // become invalid variants. The conversion therefore cuts an object only when it is already on
    // the current path, not whenever it has been seen before.
    const QVariantMap expected {
        { "name", QStringLiteral("o") },
        { "left", shared },
        { "right", shared },
        { "self", QVariant() },
        { "list", QVariantMap { { "0", QVariant() }, { "1", shared }, { "length", 2.0 } } },
    };
    EXPECT_EQ(FlashScriptEngine::ScriptValueToVariant(result), QVariant(expected));

    // Scripts after one that built such an object run as usual.
    ASSERT_TRUE(runner->executeScript(QStringLiteral("typeof o + ':' + typeof shared"), result, line, {}));
    // Both names are undefined because each script starts from a fresh copy of the global object,
    // so the earlier script's var declarations are gone.
    EXPECT_EQ(result.toString(), QStringLiteral("undefined:undefined"));
}
