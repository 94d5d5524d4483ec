// Loading JSON text into objects and saving objects as JSON text.

#include "QuilletTestUtils.h"

#include <JsonObject.h>
#include <TestUtils.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

using quillettest::parsed;
using quillettest::savedText;

namespace {

// Content that every failed load in these tests must leave in place; it has one attribute, so any
// change or clearing is easy to detect.
const QByteArray kPrevious = "{\"previous\": true}";

// On a failed open this records a non-fatal failure and still returns, so the caller gets an empty
// array and the test keeps running.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// ASSERT_* in a void helper returns from the helper only, so a failed open or short write marks
// the test failed but the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Checks only the attribute names, which is enough to tell the old content from a partial or empty
// load.
bool keepsPrevious(const JsonObject& object)
{
    return object.getAttributeNames() == QStringList { "previous" };
}

// One malformed text with the 1-based line its error must name.
struct ParseErrorCase
{
    const char* name;
    QByteArray text;
    int line;
};

// Besides syntax errors, the list covers inputs that some lenient parsers accept: comments,
// trailing commas, a second document and numbers beyond the double range.
const std::vector<ParseErrorCase> kParseErrors = {
    { "empty text", "", 1 },
    { "only blanks", "  \n\t ", 2 },
    { "unclosed object", "{", 1 },
    { "broken in the third line", "{\n    \"a\": 1,\n    \"b\" 2\n}", 3 },
    { "CRLF lines count once", "{\r\n\"a\": 1\r\n\"b\": 2\r\n}", 3 },
    { "trailing comma in object", "{\"a\": 1,}", 1 },
    { "trailing comma in array", "{\n\"a\": [1,]\n}", 2 },
    { "single quotes", "{'a': 1}", 1 },
    { "unquoted name", "{a: 1}", 1 },
    { "missing value", "{\"a\": }", 1 },
    { "leading zero", "{\"a\": 01}", 1 },
    { "bare fraction point", "{\"a\": 1.}", 1 },
    { "no integer part", "{\"a\": .5}", 1 },
    { "empty exponent", "{\"a\": 1e}", 1 },
    { "plus sign", "{\"a\": +1}", 1 },
    { "lone minus", "{\"a\": -}", 1 },
    { "number too large for a double", "{\n\"a\": 1e999}", 2 },
    { "misspelt literal", "{\"a\": tru}", 1 },
    { "capitalised literal", "{\"a\": True}", 1 },
    { "unknown escape", "{\"a\": \"\\x\"}", 1 },
    { "short unicode escape", "{\"a\": \"\\u12g4\"}", 1 },
    { "unterminated string names its first line", "{\n\"a\": \"never closed\n}\n", 2 },
    { "content after the document", "{}\n\nx", 3 },
    { "second document", "{} {}", 1 },
    { "comment", "{ // note\n}", 1 },
};

// Each case is run through loadMemory, which gives only a boolean, and through loadDevice, which
// also fills an error text shaped as "<line> : <message>".
TEST(JsonObjectLoading, ParseErrorsReportTheLineAndKeepTheContent)
{
    for (const ParseErrorCase& c : kParseErrors) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so content left behind by an earlier case cannot hide a
        // failure.
        JsonObject object = parsed(kPrevious);
        EXPECT_FALSE(object.loadMemory(c.text));
        EXPECT_TRUE(keepsPrevious(object));

        QBuffer buffer;
        buffer.setData(c.text);
        QString error;
        EXPECT_FALSE(object.loadDevice(buffer, &error));
        EXPECT_TRUE(keepsPrevious(object));
        // For the "broken in the third line" case the error must start with "3 : " and have some
        // message after the prefix.
        const QString prefix = QString::number(c.line) + QStringLiteral(" : ");
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        // Requires a non-empty message after the line prefix, not just the number.
        EXPECT_GT(error.size(), prefix.size()) << error.toStdString();

        // The buffer was closed again, so this reads it from the start.
        EXPECT_FALSE(object.loadDevice(buffer, nullptr));
    }
}

// Text that is valid JSON but whose top-level value is not an object is refused. Unlike syntax
// errors, this leaves the error text as it was.
TEST(JsonObjectLoading, TopLevelValuesOtherThanObjectsAreRefused)
{
    // Each const char* literal is converted into a QByteArray for the loop variable.
    for (const QByteArray text : { "[1, 2]", "[]", "5", "\"text\"", "null", "true", "  [ {} ]  " }) {
        SCOPED_TRACE(text.toStdString());
        JsonObject object = parsed(kPrevious);
        EXPECT_FALSE(object.loadMemory(text));
        EXPECT_TRUE(keepsPrevious(object));

        QBuffer buffer;
        buffer.setData(text);
        QString error = QStringLiteral("untouched");
        EXPECT_FALSE(object.loadDevice(buffer, &error));
        // A non-object top level does not write the error text, so it still holds the caller's
        // value.
        EXPECT_EQ(error, QStringLiteral("untouched"));
        EXPECT_TRUE(keepsPrevious(object));
    }
}

// A successful load drops every old attribute, even when the new document is empty.
TEST(JsonObjectLoading, LoadReplacesTheWholeContent)
{
    JsonObject object = parsed(kPrevious);
    EXPECT_TRUE(object.loadMemory("{}"));
    EXPECT_TRUE(object.empty());

    object = parsed(kPrevious);
    // The name "a" appears twice. Only one attribute remains, and it holds the later value, 2. The
    // leading bytes, blank and trailing newline around the object are accepted.
    EXPECT_TRUE(object.loadMemory("\xEF\xBB\xBF {\"a\": 1, \"a\": 2}\n"));
    int a = 0;
    EXPECT_EQ(object.getAttributeNames(), QStringList { "a" });
    EXPECT_EQ(object.getInt32(QStringLiteral("a"), a), JsonObject::CONVERT_OK);
    EXPECT_EQ(a, 2);
}

// One number literal and the value it must load as, compared by both type and value.
struct NumberCase
{
    const char* text;
    QVariant value; // with the exact type the number must load as
};

// Integers load as qlonglong when they fit, as qulonglong above the qlonglong maximum up to
// 2^64-1, and otherwise as double. "-0" stays the integer 0, and 1e-400 underflows to 0.0 without
// error.
TEST(JsonObjectLoading, NumbersKeepTheirExactValue)
{
    const std::vector<NumberCase> cases = {
        { "18446744073709551615", std::numeric_limits<qulonglong>::max() },
        { "9223372036854775808", qulonglong(9223372036854775808ULL) },
        { "9223372036854775807", std::numeric_limits<qlonglong>::max() },
        { "-9223372036854775808", std::numeric_limits<qlonglong>::min() },
        { "0", qlonglong(0) },
        { "-0", qlonglong(0) },
        { "-42", qlonglong(-42) },
        { "18446744073709551616", 18446744073709551616.0 },
        { "-9223372036854775809", -9223372036854775809.0 },
        { "1.5", 1.5 },
        { "1e3", 1000.0 },
        { "1E-2", 0.01 },
        { "-2.5e+2", -250.0 },
        { "3.0", 3.0 },
        { "1e-400", 0.0 },
    };
    // Each literal is wrapped as {"n": <text>} and read back through getValue.
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        const JsonObject object = parsed(QByteArray("{\"n\": ") + c.text + "}");
        QVariant value;
        ASSERT_EQ(object.getValue(QStringLiteral("n"), value), JsonObject::CONVERT_OK);
        // Type is checked separately because QVariant equality alone could match a double 3.0 with
        // an integer 3.
        EXPECT_EQ(value.userType(), c.value.userType()) << value.typeName();
        EXPECT_EQ(value, c.value) << value.toString().toStdString();
    }
}

struct StringCase
{
    const char* name;
    QByteArray json;
    QString text;
};

// Escapes decode to their characters, and raw tabs, line breaks and control bytes inside a string
// are kept as they are rather than rejected.
TEST(JsonObjectLoading, Strings)
{
    const std::vector<StringCase> cases = {
        { "plain", "\"abc\"", QStringLiteral("abc") },
        { "empty", "\"\"", QStringLiteral("") },
        { "escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", QStringLiteral("\"\\/\b\f\n\r\t") },
        { "unicode escape", "\"\\u00e9\\u00C9\"", QString::fromUtf8("\xC3\xA9\xC3\x89") },
        { "surrogate pair", "\"\\ud83d\\ude00\"", QString::fromUtf8("\xF0\x9F\x98\x80") },
        { "raw UTF-8", "\"\xC3\xA9t\xC3\xA9\"", QString::fromUtf8("\xC3\xA9t\xC3\xA9") },
        { "raw tab and line breaks", "\"a\tb\r\nc\nd\"", QStringLiteral("a\tb\r\nc\nd") },
        { "raw control byte", "\"a\x01z\"", QStringLiteral("a\x01z") },
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = parsed("{\"s\": " + c.json + "}");
        QString text;
        EXPECT_EQ(object.getString(QStringLiteral("s"), text), JsonObject::CONVERT_OK);
        EXPECT_EQ(text, c.text);
        // A string value is not reported as null.
        EXPECT_EQ(object.hasNullValue(QStringLiteral("s")), JsonObject::CONVERT_FAILED);
    }
}

// A fixture whose string holds raw CR, LF and tab bytes loads with those characters intact.
TEST(JsonObjectLoading, RawLineBreaksAndTabsInAFlashFile)
{
    JsonObject file;
    ASSERT_TRUE(file.loadFile(vqtest::fixture(QStringLiteral("quillet/notifier-raw-line-breaks.json"))));
    JsonObject flash;
    ASSERT_EQ(file.getObject(QStringLiteral("flash"), flash), JsonObject::CONVERT_OK);
    JsonObjectList commands;
    ASSERT_EQ(flash.getObjectList(QStringLiteral("commands"), commands), JsonObject::CONVERT_OK);
    ASSERT_EQ(commands.size(), 1u);
    QString text;
    ASSERT_EQ(commands.front().getString(QStringLiteral("text"), text), JsonObject::CONVERT_OK);
    EXPECT_EQ(text,
              QStringLiteral("<html>\r\n<body>\r\n\t<p>Keep the device connected.</p>\n"
                             "\t<p>Then press\t<b>OK</b>.</p>\r\n</body>\r\n</html>"));

    // Saved, the characters are escaped and read back unchanged.
    const QByteArray saved = savedText(file);
    // The saver writes these characters as escapes, so the saved text has no raw tab or carriage
    // return.
    EXPECT_FALSE(saved.contains('\t'));
    EXPECT_FALSE(saved.contains('\r'));
    JsonObject reloaded;
    ASSERT_TRUE(reloaded.loadMemory(saved));
    EXPECT_EQ(reloaded.toQVariantMap(), file.toQVariantMap());
}

// The fixture holds the unsigned 64-bit maximum and the signed 64-bit minimum, which lose
// precision as doubles.
TEST(JsonObjectLoading, NoTimeOutValueRoundTripsUnchanged)
{
    const QString path = vqtest::fixture(QStringLiteral("quillet/no-timeout-uint64.json"));
    JsonObject file;
    ASSERT_TRUE(file.loadFile(path));
    JsonObject flash;
    ASSERT_EQ(file.getObject(QStringLiteral("flash"), flash), JsonObject::CONVERT_OK);
    JsonObjectList commands;
    ASSERT_EQ(flash.getObjectList(QStringLiteral("commands"), commands), JsonObject::CONVERT_OK);
    ASSERT_FALSE(commands.empty());
    unsigned long long timeout = 0;
    EXPECT_EQ(commands.front().getUInt64(QStringLiteral("timeout"), timeout), JsonObject::CONVERT_OK);
    EXPECT_EQ(timeout, 18446744073709551615ULL);
    JsonObject limits;
    ASSERT_EQ(flash.getObject(QStringLiteral("limits"), limits), JsonObject::CONVERT_OK);
    long long lowest = 0;
    EXPECT_EQ(limits.getInt64(QStringLiteral("lowest"), lowest), JsonObject::CONVERT_OK);
    EXPECT_EQ(lowest, std::numeric_limits<long long>::min());

    // Byte-for-byte equality also requires the fixture to be laid out exactly as the saver writes
    // it.
    EXPECT_EQ(savedText(file), readFile(path));
}

// 100000 unclosed brackets must produce a parse error rather than exhaust the stack.
TEST(JsonObjectLoading, DeepNestingIsRefusedWithoutCrashing)
{
    JsonObject object = parsed(kPrevious);
    const QByteArray deep = "{\"a\": " + QByteArray(100000, '[');
    QBuffer buffer;
    buffer.setData(deep);
    QString error;
    EXPECT_FALSE(object.loadDevice(buffer, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("1 : "))) << error.toStdString();
    EXPECT_TRUE(keepsPrevious(object));

    // Nesting that real documents use loads.
    const QByteArray nested = "{\"a\": " + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    // 100 levels of nested arrays load successfully.
    EXPECT_TRUE(object.loadMemory(nested));
}

// A device that is already open is read from its current position, here just past the 6-byte
// prefix. On success the error text is not written.
TEST(JsonObjectLoading, DeviceFromItsCurrentPosition)
{
    QBuffer buffer;
    buffer.setData("prefix{\"a\": 1}");
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(6));
    JsonObject object;
    QString error = QStringLiteral("untouched");
    EXPECT_TRUE(object.loadDevice(buffer, &error));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "a" });
    EXPECT_EQ(error, QStringLiteral("untouched"));
    // The device was open before the call, so loadDevice leaves it open.
    EXPECT_TRUE(buffer.isOpen());
}

// An unopened buffer is opened for reading and closed again after the load.
TEST(JsonObjectLoading, UnopenedDeviceIsOpenedAndClosed)
{
    QBuffer buffer;
    buffer.setData("{\"a\": 1}");
    JsonObject object;
    EXPECT_TRUE(object.loadDevice(buffer, nullptr));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "a" });
    EXPECT_FALSE(buffer.isOpen());
}

// A file that does not exist and a write-only buffer both fail before any text is read.
TEST(JsonObjectLoading, UnreadableDevicesFail)
{
    JsonObject object = parsed(kPrevious);
    QString error;
    QFile missing(QDir::temp().filePath(QStringLiteral("quillet-no-such-file.json")));
    EXPECT_FALSE(object.loadDevice(missing, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("0 : "))) << error.toStdString();

    QBuffer writeOnly;
    ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
    error.clear();
    EXPECT_FALSE(object.loadDevice(writeOnly, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("0 : "))) << error.toStdString();
    EXPECT_TRUE(keepsPrevious(object));
}

// A missing path, a directory, an array document and a truncated document each fail and keep the
// old content. A valid file then replaces it.
TEST(JsonObjectLoading, Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    JsonObject object = parsed(kPrevious);
    EXPECT_FALSE(object.loadFile(dir.filePath(QStringLiteral("missing.json"))));
    // The temporary directory itself is passed as the file path.
    EXPECT_FALSE(object.loadFile(dir.path()));
    writeFile(dir.filePath(QStringLiteral("array.json")), "[{}]");
    EXPECT_FALSE(object.loadFile(dir.filePath(QStringLiteral("array.json"))));
    writeFile(dir.filePath(QStringLiteral("broken.json")), "{\"a\": ");
    EXPECT_FALSE(object.loadFile(dir.filePath(QStringLiteral("broken.json"))));
    EXPECT_TRUE(keepsPrevious(object));

    writeFile(dir.filePath(QStringLiteral("good.json")), "{\"b\": [1, 2]}");
    EXPECT_TRUE(object.loadFile(dir.filePath(QStringLiteral("good.json"))));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "b" });
}

// Input text and the exact text it must save as.
struct LayoutCase
{
    const char* name;
    QByteArray input;
    QByteArray saved;
};

// The saved layout: keys in code-unit order (so "C" comes before "a"), four spaces per level,
// empty containers on one line and a final newline.
TEST(JsonObjectSaving, Layout)
{
    const std::vector<LayoutCase> cases = {
        { "empty object", "{}", "{}\n" },
        { "keys in ascending order, not as loaded", "{\"b\": 1, \"a\": 2, \"C\": 3}",
          "{\n"
          "    \"C\": 3,\n"
          "    \"a\": 2,\n"
          "    \"b\": 1\n"
          "}\n" },
        { "nesting", "{\"list\": [1, [], {}, [true, null]], \"map\": {\"z\": false, \"y\": \"t\"}}",
          "{\n"
          "    \"list\": [\n"
          "        1,\n"
          "        [],\n"
          "        {},\n"
          "        [\n"
          "            true,\n"
          "            null\n"
          "        ]\n"
          "    ],\n"
          "    \"map\": {\n"
          "        \"y\": \"t\",\n"
          "        \"z\": false\n"
          "    }\n"
          "}\n" },
        { "escaped texts", "{\"s\\n\": \"q\\\"b\\\\t\\tc\\u0001\xC3\xA9/\"}",
          "{\n"
          "    \"s\\n\": \"q\\\"b\\\\t\\tc\\u0001\xC3\xA9/\"\n"
          "}\n" },
        { "exact integers", "{\"max\": 18446744073709551615, \"min\": -9223372036854775808}",
          "{\n"
          "    \"max\": 18446744073709551615,\n"
          "    \"min\": -9223372036854775808\n"
          "}\n" },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(savedText(parsed(c.input)), c.saved);
    }
}

// A double and the exact text it must save as.
struct DoubleCase
{
    double value;
    QByteArray text;
};

// A saved double is the shortest text that reads back as the same double, and
// it keeps a fraction or an exponent so that it reads back as a double.
TEST(JsonObjectSaving, DoublesReadBackAsTheSameDouble)
{
    // These cases show the saver's rules: ".0" is added to integral values, the exponent keeps its
    // sign and at least two digits ("2.5e-07"), and a negative zero keeps its sign.
    const std::vector<DoubleCase> cases = {
        { std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
        { std::numeric_limits<double>::min(), "2.2250738585072014e-308" },
        { std::numeric_limits<double>::denorm_min(), "5e-324" },
        { 0.1, "0.1" },
        { 12345678901.5, "12345678901.5" },
        { 1e-300, "1e-300" },
        { -2.5, "-2.5" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 3.0, "3.0" },
        { 123456789012.0, "123456789012.0" },
        { 1e20, "1e+20" },
        { 2.5e-7, "2.5e-07" },
        { -0.0, "-0.0" },
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        JsonObject object;
        object.setValue(QStringLiteral("d"), QVariant(c.value));
        const QByteArray saved = savedText(object);
        EXPECT_EQ(saved, "{\n    \"d\": " + c.text + "\n}\n");
        JsonObject reloaded;
        ASSERT_TRUE(reloaded.loadMemory(saved));
        QVariant value;
        reloaded.getValue(QStringLiteral("d"), value);
        EXPECT_EQ(value.userType(), QMetaType::Double);
        EXPECT_EQ(value.toDouble(), c.value);
        // -0.0 compares equal to 0.0, so the sign bit is checked separately.
        EXPECT_EQ(std::signbit(value.toDouble()), std::signbit(c.value));
    }

    // Integers stay exact, whatever their width.
    const std::vector<std::pair<QVariant, QByteArray>> integers = {
        { std::numeric_limits<qlonglong>::min(), "-9223372036854775808" },
        { std::numeric_limits<qlonglong>::max(), "9223372036854775807" },
        { std::numeric_limits<qulonglong>::max(), "18446744073709551615" },
        { qlonglong(0), "0" },
    };
    // Each integer is saved at full width and reloads equal to the original QVariant.
    for (const auto& integer : integers) {
        SCOPED_TRACE(integer.second.toStdString());
        JsonObject object;
        object.setValue(QStringLiteral("n"), integer.first);
        const QByteArray saved = savedText(object);
        EXPECT_EQ(saved, "{\n    \"n\": " + integer.second + "\n}\n");
        QVariant value;
        parsed(saved).getValue(QStringLiteral("n"), value);
        EXPECT_EQ(value, integer.first);
    }
}

// Char, short and unsigned types are written as plain numbers; the char -56 stays -56.
TEST(JsonObjectSaving, NarrowIntegersAreWrittenAsNumbers)
{
    JsonObject object;
    object.setValue(QStringLiteral("c"), static_cast<char>(-56));
    object.setValue(QStringLiteral("s"), static_cast<short>(-5));
    object.setValue(QStringLiteral("u"), static_cast<unsigned short>(65535));
    object.setValue(QStringLiteral("b"), static_cast<unsigned char>(200));
    object.setValue(QStringLiteral("i"), 7u);
    const QByteArray saved = savedText(object);
    EXPECT_EQ(saved,
              "{\n"
              "    \"b\": 200,\n"
              "    \"c\": -56,\n"
              "    \"i\": 7,\n"
              "    \"s\": -5,\n"
              "    \"u\": 65535\n"
              "}\n");
    const JsonObject reloaded = parsed(saved);
    short s = 0;
    unsigned short u = 0;
    EXPECT_EQ(reloaded.getInt16(QStringLiteral("s"), s), JsonObject::CONVERT_OK);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(reloaded.getUInt16(QStringLiteral("u"), u), JsonObject::CONVERT_OK);
    EXPECT_EQ(u, 65535);
}

// NaN and infinity have no JSON form, so the save fails with an error text.
TEST(JsonObjectSaving, ValuesJsonCannotCarryFailWithoutWriting)
{
    for (const double value :
         { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        JsonObject object;
        object.setValue(QStringLiteral("d"), QVariant(value));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QString error;
        EXPECT_FALSE(object.saveToDevice(buffer, &error));
        EXPECT_FALSE(error.isEmpty());
        // Nothing reaches the buffer, so a failed save leaves no partial text.
        EXPECT_TRUE(bytes.isEmpty());
    }
}

// An object {"a": [[[ ... [1, 1, ...] ... ]]]}: the list nested the given
// number of levels deep around the count of elements.
JsonObject deepList(int depth, int count)
{
    QVariantList elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i) {
        elements << 1;
    }
    QVariant value = QVariant(elements);
    // Each pass wraps the value in one more list. For example, deepList(2, 3) gives {"a": [[1, 1,
    // 1]]}.
    for (int level = 1; level < depth; ++level) {
        value = QVariant(QVariantList { value });
    }
    JsonObject object;
    object.setValue(QStringLiteral("a"), value);
    return object;
}

// Indentation grows with the depth: 1.1 million elements 500 deep (a 2 MB
// file) make a text past what a byte array holds, which used to be written
// out of bounds. The writer refuses it with its size, writing nothing.
TEST(JsonObjectSaving, TextLongerThanAByteArrayHoldsIsRefused)
{
    // The innermost elements sit 501 levels deep, so each element line carries 2004 spaces plus
    // "1,\n". That is 2007 bytes, and 1.1 million such lines come to about 2.2 billion bytes.
    const JsonObject deep = deepList(500, 1100000);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QString error;
    EXPECT_FALSE(deep.saveToDevice(buffer, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("bytes, more than the"))) << error.toStdString();
    EXPECT_TRUE(bytes.isEmpty());

    // The same elements less deep fit.
    QByteArray shallow;
    QBuffer shallowBuffer(&shallow);
    EXPECT_TRUE(deepList(2, 1100000).saveToDevice(shallowBuffer, &error)) << error.toStdString();
    // The sizes are "{\n" (2), the "a" member line (11), "        [\n" (10), 1.1 million element
    // lines of 15 bytes with one fewer for the last line, which has no comma, then the two closing
    // lines (10 and 6) and "}\n" (2).
    EXPECT_EQ(shallow.size(), 2 + 11 + 10 + 1100000 * 15 - 1 + 10 + 6 + 2);
}

// An excerpt is the first lines of the saved text within a line and a byte
// budget, and the number of lines left out.
TEST(JsonObjectSaving, ExcerptIsTheStartOfTheSavedText)
{
    const auto expectedExcerpt
        = [](const QByteArray& text, int maxLines, int maxBytes, QList<QByteArray>& lines, qint64& more) {
              // Builds the expected excerpt from the full saved text, for comparison with excerpt,
              // which produces it without saving.
              QList<QByteArray> all = text.split('\n');
              // The saved text ends with '\n', so split yields a trailing empty element.
              all.removeLast(); // after the final line break
              int room = maxBytes;
              int shown = 0;
              for (; shown < all.size() && shown < maxLines; ++shown) {
                  // Line breaks do not count toward the byte budget. A line longer than the
                  // remaining room is cut to that room and counts as shown; with no room left, it
                  // is not added at all.
                  if (all[shown].size() > room) {
                      if (room > 0) {
                          lines << all[shown].left(room);
                          ++shown;
                      }
                      break;
                  }
                  lines << all[shown];
                  room -= all[shown].size();
              }
              // For {"a": 1} with 11 bytes: "{" leaves 10, the 10-byte member line leaves 0, and
              // "}" no longer fits, so two lines are shown and one is counted as left out.
              more = all.size() - shown;
          };
    // The cases reach the line limit, a cut line, a budget that ends exactly at a line's end, one
    // very long line, and a line limit of zero, where every line is counted as left out.
    const struct
    {
        const char* name;
        JsonObject object;
        int maxLines;
        int maxBytes;
    } cases[] = {
        { "small object, whole", parsed("{\"b\": [1, 2], \"a\": {\"c\": \"d\"}}"), 50, 4096 },
        { "line budget", deepList(3, 100), 50, 4096 },
        { "byte budget cuts a line", deepList(300, 10), 50, 4096 },
        { "byte budget ends at a line's end", parsed("{\"a\": 1}"), 50, 11 },
        { "long text cut", parsed("{\"a\": \"" + QByteArray(10000, 'x') + "\"}"), 50, 4096 },
        { "no room", parsed("{\"a\": 1}"), 0, 4096 },
    };
    // The expected excerpt for each case is built from the fully saved text by the lambda above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> expected;
        qint64 expectedMore = 0;
        expectedExcerpt(savedText(c.object), c.maxLines, c.maxBytes, expected, expectedMore);
        QList<QByteArray> lines;
        qint64 more = -1;
        ASSERT_TRUE(
            JsonObject::excerpt(QVariant(c.object.toQVariantMap()), c.maxLines, c.maxBytes, lines, more));
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(more, expectedMore);
    }
}

// The lines left out of an excerpt are counted, not written: a value whose
// text would be gigabytes long gives its first lines and their count.
TEST(JsonObjectSaving, ExcerptOfAHugeTextCountsTheLinesLeftOut)
{
    // The same 500-deep value that cannot be saved still gives an excerpt.
    QList<QByteArray> lines;
    qint64 more = 0;
    ASSERT_TRUE(JsonObject::excerpt(QVariant(deepList(500, 1100000).toQVariantMap()), 50, 4096, lines, more));
    // "{", the member line, 499 inner list lines, the elements, 500 closing
    // lines and "}".
    const qint64 total = 1 + 1 + 499 + 1100000 + 500 + 1;
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QByteArray("{"));
    EXPECT_EQ(lines.value(1), QByteArray("    \"a\": ["));
    EXPECT_EQ(lines.value(2), QByteArray(8, ' ') + '[');
    int bytes = 0;
    for (const QByteArray& line : lines) {
        bytes += line.size();
    }
    EXPECT_LE(bytes, 4096);
    // Shown lines plus lines left out must add up to the full line count, even though the full
    // text is never built.
    EXPECT_EQ(lines.size() + more, total);

    // A value JSON cannot carry, anywhere in it, gives no excerpt.
    QVariantMap bad = deepList(3, 10).toQVariantMap();
    bad[QStringLiteral("z")] = QVariantList { 1, std::numeric_limits<double>::infinity() };
    // lines still holds the previous excerpt here, so a failed call must also clear its output.
    EXPECT_FALSE(JsonObject::excerpt(QVariant(bad), 1, 100, lines, more));
    EXPECT_TRUE(lines.isEmpty());
}

// Shows how saveToDevice handles the device's open state and reports errors.
TEST(JsonObjectSaving, Devices)
{
    const JsonObject object = parsed("{\"a\": 1}");
    QByteArray bytes;
    QBuffer unopened(&bytes);
    QString error = QStringLiteral("unset");
    EXPECT_TRUE(object.saveToDevice(unopened, &error));
    // On success the error is set to a null QString, not only to an empty one.
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(unopened.isOpen());
    EXPECT_EQ(bytes, QByteArray("{\n    \"a\": 1\n}\n"));

    // An open device is written at its position and left open.
    QByteArray appended("head:");
    QBuffer open(&appended);
    ASSERT_TRUE(open.open(QIODevice::WriteOnly | QIODevice::Append));
    EXPECT_TRUE(object.saveToDevice(open, nullptr));
    EXPECT_TRUE(open.isOpen());
    EXPECT_EQ(appended, QByteArray("head:{\n    \"a\": 1\n}\n"));

    QBuffer readOnly;
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    // A device open only for reading is refused with an error text.
    EXPECT_FALSE(object.saveToDevice(readOnly, &error));
    EXPECT_FALSE(error.isEmpty());
}

// The old, longer content must be replaced completely, with no leftover tail.
TEST(JsonObjectSaving, FileIsWrittenWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("flash.json"));
    writeFile(path, "old content that is longer than the new one, to show it is replaced");

    const JsonObject object = parsed("{\"a\": [1, 2]}");
    QString error = QStringLiteral("unset");
    EXPECT_TRUE(object.saveToFile(path, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(readFile(path), savedText(object));
    // No other file, hidden or not, is left beside the target after a save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList { "flash.json" });

    EXPECT_TRUE(object.saveToFile(dir.filePath(QStringLiteral("new.json")), nullptr));
    JsonObject reloaded;
    EXPECT_TRUE(reloaded.loadFile(dir.filePath(QStringLiteral("new.json"))));
    EXPECT_EQ(reloaded.toQVariantMap(), object.toQVariantMap());
}

// Saving into a folder that does not exist fails and creates neither the folder nor a file.
TEST(JsonObjectSaving, MissingFolderFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("missing"));
    QString error;
    EXPECT_FALSE(parsed("{\"a\": 1}").saveToFile(folder + QStringLiteral("/flash.json"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The save fails before the existing file is touched, so the file keeps its old bytes.
TEST(JsonObjectSaving, UnwritableValueKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("flash.json"));
    writeFile(path, "{\"kept\": true}");
    JsonObject object;
    object.setValue(QStringLiteral("d"), QVariant(std::numeric_limits<double>::quiet_NaN()));
    QString error;
    EXPECT_FALSE(object.saveToFile(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(path), QByteArray("{\"kept\": true}"));
}

// Limits the size of the files this process may write, so that a write
// fails part way as on a full disk; restores the limit when it goes.
class FileSizeLimit
{
public:
    // The SIGXFSZ signal is ignored first, so that exceeding the limit makes the write fail with
    // an error instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Keeps the old handler so the destructor can restore it.
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        m_valid = getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        // Only the soft limit is lowered, and the hard limit is kept, so the destructor can raise
        // the soft limit back.
        m_valid = m_valid && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Restores the limit first and then the signal handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_previousHandler);
    }
    bool isValid() const { return m_valid; }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
    bool m_valid = false;
};

// A 200000-character text cannot be written under a 4096-byte file limit, so the write fails
// partway.
TEST(JsonObjectSaving, FailureWhileWritingKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("flash.json"));
    const QByteArray old = "{\"kept\": true}";
    writeFile(path, old);

    JsonObject large;
    large.setValue(QStringLiteral("text"), QString(200000, QLatin1Char('x')));
    QString error;
    bool saved = true;
    {
        // The scope restores the limit before the file is read back below. It also restores it if
        // the ASSERT ends the test early.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isValid());
        saved = large.saveToFile(path, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.isEmpty());
    // After the failed write the file still holds its old content, and the listing below finds no
    // leftover file.
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList { "flash.json" });
}

} // namespace
