/*
 * Writes a variant tree as indented JSON through one template Writer, which sends its text to one
 * of three sinks. write runs the Writer twice over the same value. The first pass goes into
 * MeasuringSink, which only adds up bytes, so failures and oversized texts are found before
 * anything is allocated. The second pass goes into TextSink, over a byte array reserved to that
 * size. excerpt runs once into ExcerptSink; once that sink is full, the Writer still walks every
 * container and checks every double but stops formatting numbers and strings.
 */
#include "JsonWriter.h"

#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

// Values nested deeper than this are refused rather than risking the stack.
const int kMaxDepth = 512;

// Where the writer's text goes. Each sink has put (bytes of a line), spaces
// (indentation), lineBreak, and skipsScalars: true once the sink only counts
// line breaks, so that the writer checks scalars without formatting them.

// Counts the bytes of the text without keeping it.
class MeasuringSink
{
public:
    void put(const char* data, int size)
    {
        Q_UNUSED(data);
        m_bytes += size;
    }
    void spaces(int count) { m_bytes += count; }
    void lineBreak() { ++m_bytes; }
    bool skipsScalars() const { return false; }
    qint64 bytes() const { return m_bytes; }

private:
    qint64 m_bytes = 0;
};

// Appends the text to a byte array.
class TextSink
{
public:
    explicit TextSink(QByteArray& out)
        : m_out(out)
    {
    }
    void put(const char* data, int size) { m_out.append(data, size); }
    void spaces(int count) { m_out.append(count, ' '); }
    void lineBreak() { m_out += '\n'; }
    bool skipsScalars() const { return false; }

private:
    QByteArray& m_out;
};

// Keeps the first lines of the text within a line and a byte budget, then
// counts the lines that follow.
class ExcerptSink
{
public:
    ExcerptSink(int maxLines, int maxBytes, QList<QByteArray>& lines)
        : m_maxLines(maxLines)
        , m_room(maxBytes)
        , m_lines(lines)
    {
        // With no lines allowed the sink starts full, so every line break counts as a line left
        // out.
        m_full = m_maxLines <= 0;
    }

    void put(const char* data, int size)
    {
        if (m_full) {
            return;
        }
        // m_room is one budget shared by all kept lines, and line breaks do not draw on it.
        if (size <= m_room) {
            m_line.append(data, size);
            m_room -= size;
            return;
        }
        // The line that crosses the budget is kept cut short; a line of
        // which nothing fits is one of those left out.
        m_line.append(data, m_room);
        m_room = 0;
        m_full = true;
        // For example, with 3 bytes left and four spaces of indentation, three spaces are kept as
        // a cut line. With 0 bytes left nothing is kept, and the line is counted among those left
        // out.
        m_cutLineShown = !m_line.isEmpty();
        if (m_cutLineShown) {
            m_lines << m_line;
        }
        m_line.clear();
    }

    void spaces(int count)
    {
        if (!m_full) {
            // The blanks are built only while lines are still kept, so a full sink spends nothing
            // on indentation.
            const QByteArray blanks(count, ' ');
            put(blanks.constData(), count);
        }
    }

    void lineBreak()
    {
        if (m_full) {
            // The first break after the cut ends the cut line, which is already in m_lines, so it
            // is not counted. For example, maxLines 2 on [1, 2] keeps '[' and '    1,', then
            // counts '    2' and ']', which gives moreLines 2.
            if (m_cutLineShown) {
                m_cutLineShown = false;
            } else {
                ++m_more;
            }
            return;
        }
        m_lines << m_line;
        m_line.clear();
        // The sink is full once maxLines lines are kept; after that, puts are dropped and line
        // breaks are counted.
        m_full = m_lines.size() >= m_maxLines;
    }

    bool skipsScalars() const { return m_full; }
    qint64 moreLines() const { return m_more; }

private:
    int m_maxLines;
    int m_room;
    QList<QByteArray>& m_lines;
    QByteArray m_line;
    bool m_full = false;
    // The line cut short by the byte budget is shown: its line break ends
    // it, not a line left out.
    bool m_cutLineShown = false;
    qint64 m_more = 0;
};

template <class Sink> class Writer
{
public:
    explicit Writer(Sink& sink)
        : m_sink(sink)
    {
    }

    bool writeValue(const QVariant& value, int depth)
    {
        // The top-level value is at depth 0 and each container's elements one deeper, so a value
        // at depth 513 is refused, and the message ends the whole write.
        if (depth > kMaxDepth) {
            return fail(QStringLiteral("the value is nested too deeply to be written as JSON"));
        }
        switch (value.userType()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            // An invalid variant is what the reader gives for null, so a value that was read
            // writes back as null.
            put("null");
            return true;
        case QMetaType::Bool:
            put(value.toBool() ? "true" : "false");
            return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Char:
        case QMetaType::SChar:
            if (!m_sink.skipsScalars()) {
                put(QByteArray::number(value.toLongLong()));
            }
            return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            if (!m_sink.skipsScalars()) {
                put(QByteArray::number(value.toULongLong()));
            }
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            // Doubles are the only scalars that can fail, so writeDouble checks them even when the
            // sink skips scalars.
            return writeDouble(value.toDouble());
        case QMetaType::QString:
            writeString(value.toString());
            return true;
        case QMetaType::QByteArray:
            if (!m_sink.skipsScalars()) {
                writeString(QString::fromUtf8(value.toByteArray()));
            }
            return true;
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            return writeList(value.toList(), depth);
        case QMetaType::QVariantMap:
            return writeMap(value.toMap(), depth);
        default:
            break;
        }
        // Other types are tried as a map, then as a list, then as a string, in that order. A type
        // that converts to both a map and a string is written as an object.
        if (value.canConvert(QMetaType::QVariantMap)) {
            return writeMap(value.toMap(), depth);
        }
        if (value.canConvert(QMetaType::QVariantList)) {
            return writeList(value.toList(), depth);
        }
        if (value.canConvert(QMetaType::QString)) {
            writeString(value.toString());
            return true;
        }
        return fail(QStringLiteral("a value of type %1 cannot be written as JSON")
                        .arg(QLatin1String(value.typeName())));
    }

    const QString& errorText() const { return m_errorText; }

private:
    bool fail(const QString& message)
    {
        m_errorText = message;
        return false;
    }

    void put(const char* text) { m_sink.put(text, int(qstrlen(text))); }
    void put(const QByteArray& text) { m_sink.put(text.constData(), text.size()); }
    void indent(int depth) { m_sink.spaces(depth * 4); }

    bool writeDouble(double value)
    {
        if (!std::isfinite(value)) {
            return fail(QStringLiteral("the number %1 cannot be written as JSON").arg(value));
        }
        if (m_sink.skipsScalars()) {
            return true;
        }
        // The shortest text that reads back as exactly this double: fewer
        // digits lose precision, and rounding up the largest doubles would
        // give a number the reader refuses as out of range.
        QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        // The sign of a negative zero is kept: the text becomes '-0', and then '-0.0' below.
        if (value == 0.0 && std::signbit(value)) {
            text = "-0";
        }
        // Without a fraction or an exponent the number would read back as
        // an integer.
        if (!text.contains('.') && !text.contains('e')) {
            // For example, 3.0 formats as '3' and is written as '3.0', while 2.5 already carries a
            // '.'.
            text += ".0";
        }
        put(text);
        return true;
    }

    void writeString(const QString& text)
    {
        if (m_sink.skipsScalars()) {
            return;
        }
        static const char hex[] = "0123456789abcdef";
        const QByteArray utf8 = text.toUtf8();
        QByteArray out;
        out.reserve(utf8.size() + 2);
        out += '"';
        // The loop works on UTF-8 bytes. The bytes of multi-byte characters are 0x80 or above and
        // pass through unchanged.
        for (const char c : utf8) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
                break;
            }
        }
        out += '"';
        put(out);
    }

    bool writeList(const QVariantList& list, int depth)
    {
        // Empty containers stay on one line, as '[]' or '{}'.
        if (list.isEmpty()) {
            put("[]");
            return true;
        }
        // For example, [1, 2] at depth 0 gives '[', '    1,', '    2' and ']' on four lines. Each
        // element is indented (depth + 1) * 4 spaces and followed by a comma, except the last.
        put("[");
        m_sink.lineBreak();
        for (int i = 0; i < list.size(); ++i) {
            indent(depth + 1);
            if (!writeValue(list.at(i), depth + 1)) {
                return false;
            }
            if (i + 1 < list.size()) {
                put(",");
            }
            m_sink.lineBreak();
        }
        indent(depth);
        put("]");
        return true;
    }

    bool writeMap(const QVariantMap& map, int depth)
    {
        if (map.isEmpty()) {
            put("{}");
            return true;
        }
        put("{");
        m_sink.lineBreak();
        // The iterator is advanced before the comma check, so the last member, and only that one,
        // goes without a comma.
        for (auto it = map.constBegin(); it != map.constEnd();) {
            indent(depth + 1);
            writeString(it.key());
            put(": ");
            if (!writeValue(it.value(), depth + 1)) {
                return false;
            }
            ++it;
            if (it != map.constEnd()) {
                put(",");
            }
            m_sink.lineBreak();
        }
        indent(depth);
        put("}");
        return true;
    }

    Sink& m_sink;
    QString m_errorText;
};

} // namespace

// What a byte array holds, less the room its allocation keeps for its header
// and its terminating zero.
const qint64 JsonWriter::kMaxTextSize = std::numeric_limits<int>::max() - 64;

bool JsonWriter::write(const QVariant& value, QByteArray& text, QString& errorText)
{
    MeasuringSink measure;
    Writer<MeasuringSink> measuring(measure);
    if (!measuring.writeValue(value, 0)) {
        errorText = measuring.errorText();
        return false;
    }
    // The final line break is counted, so the measured size is exactly the length of the text
    // written below.
    measure.lineBreak();
    if (measure.bytes() > kMaxTextSize) {
        errorText = QStringLiteral("the JSON text would take %1 bytes, more than the %2 a text can hold")
                        .arg(measure.bytes())
                        .arg(kMaxTextSize);
        return false;
    }
    QByteArray out;
    // The cast stays in range because the size was just checked against kMaxTextSize.
    out.reserve(int(measure.bytes()));
    TextSink sink(out);
    Writer<TextSink> writer(sink);
    // The result is not checked here: the measuring pass has already walked the same value with
    // the same checks and succeeded.
    writer.writeValue(value, 0);
    sink.lineBreak();
    text = out;
    return true;
}

bool JsonWriter::excerpt(const QVariant& value, int maxLines, int maxBytes, QList<QByteArray>& lines,
                         qint64& moreLines, QString& errorText)
{
    // Lines gather in a local list, so lines is assigned only on success and cleared on failure.
    QList<QByteArray> kept;
    ExcerptSink sink(maxLines, maxBytes, kept);
    Writer<ExcerptSink> writer(sink);
    if (!writer.writeValue(value, 0)) {
        errorText = writer.errorText();
        lines.clear();
        moreLines = 0;
        return false;
    }
    // This ends the last line, the one with the closing bracket or a lone scalar; without it that
    // line would never reach m_lines or the count.
    sink.lineBreak();
    lines = kept;
    moreLines = sink.moreLines();
    return true;
}
