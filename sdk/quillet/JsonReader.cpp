/*
 * A recursive-descent parser over the raw UTF-8 bytes of a JSON text, behind JsonReader::parse.
 * Parser reads through a borrowed pointer into the caller's byte array and moves a single
 * position, m_pos, forward. parseValue dispatches on the first byte to the object, array, string,
 * literal and number readers. A reader that meets an error calls fail, which records the position
 * and message and returns false, and each caller passes that false straight up without reading
 * further. errorLine later counts line breaks up to the saved position.
 */
#include "JsonReader.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

// Deeper documents are refused rather than risking the stack.
const int kMaxDepth = 512;

class Parser
{
public:
    // m_data points into text, so text must outlive the Parser; parse keeps both in one scope.
    explicit Parser(const QByteArray& text)
        : m_data(text.constData())
        , m_size(text.size())
    {
    }

    bool parseDocument(QVariant& result)
    {
        // A UTF-8 byte-order mark carries no content.
        if (m_size >= 3 && static_cast<unsigned char>(m_data[0]) == 0xEF
            && static_cast<unsigned char>(m_data[1]) == 0xBB
            && static_cast<unsigned char>(m_data[2]) == 0xBF) {
            // Skipping the mark first means a text holding only a mark is reported as empty.
            m_pos = 3;
        }
        skipSpace();
        if (atEnd()) {
            return fail(QStringLiteral("the document is empty"));
        }
        if (!parseValue(result, 0)) {
            return false;
        }
        skipSpace();
        if (!atEnd()) {
            // Content after a complete value is refused: in '1 2' the error is at the '2', after
            // the space is skipped.
            return fail(QStringLiteral("unexpected %1 after the end of the document").arg(describeCurrent()));
        }
        return true;
    }

    // Counts from 1 and adds one per '\n' before m_errorPos, so an error on the first byte of the
    // third line gives 3. A lone '\r' does not start a line.
    int errorLine() const
    {
        int line = 1;
        for (int i = 0; i < m_errorPos && i < m_size; ++i) {
            if (m_data[i] == '\n') {
                ++line;
            }
        }
        return line;
    }

    const QString& errorText() const { return m_errorText; }

private:
    bool atEnd() const { return m_pos >= m_size; }

    bool fail(const QString& message)
    {
        // The string and number readers move m_pos back to their start before calling this, so the
        // line reported is the one where the token begins.
        m_errorPos = m_pos;
        m_errorText = message;
        return false;
    }

    // The character at the current position, for messages.
    QString describeCurrent() const
    {
        if (atEnd()) {
            return QStringLiteral("end of the document");
        }
        const unsigned char c = static_cast<unsigned char>(m_data[m_pos]);
        // Printable ASCII is quoted as itself. Any other byte, including each byte of a multi-byte
        // UTF-8 character, is shown as two lowercase hex digits, so a tab is shown as byte 0x09.
        if (c >= 0x20 && c < 0x7F) {
            return QStringLiteral("character '%1'").arg(QLatin1Char(static_cast<char>(c)));
        }
        return QStringLiteral("byte 0x%1").arg(c, 2, 16, QLatin1Char('0'));
    }

    void skipSpace()
    {
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            // Only the four JSON whitespace bytes are skipped; anything else, such as a form feed,
            // ends the run.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                break;
            }
            ++m_pos;
        }
    }

    bool parseValue(QVariant& result, int depth)
    {
        if (atEnd()) {
            return fail(QStringLiteral("unexpected end of the document, a value was expected"));
        }
        // Containers get depth + 1, so the outermost one is at depth 1 and the 512th nested level
        // is the last one accepted.
        switch (m_data[m_pos]) {
        case '{':
            return parseObject(result, depth + 1);
        case '[':
            return parseArray(result, depth + 1);
        case '"': {
            QString text;
            if (!parseString(text)) {
                return false;
            }
            result = text;
            return true;
        }
        case 't':
            return parseLiteral("true", QVariant(true), result);
        case 'f':
            return parseLiteral("false", QVariant(false), result);
        case 'n':
            return parseLiteral("null", QVariant(), result);
        default:
            if (m_data[m_pos] == '-' || (m_data[m_pos] >= '0' && m_data[m_pos] <= '9')) {
                return parseNumber(result);
            }
            return fail(QStringLiteral("unexpected %1, a value was expected").arg(describeCurrent()));
        }
    }

    bool parseLiteral(const char* word, const QVariant& value, QVariant& result)
    {
        const int length = static_cast<int>(qstrlen(word));
        // Only the word's own bytes are compared. 'trueish' reads as 'true', and the caller then
        // fails on the 'i', where it expects ',', a closing bracket or the end.
        if (m_size - m_pos < length || qstrncmp(m_data + m_pos, word, length) != 0) {
            return fail(QStringLiteral("invalid literal, '%1' was expected").arg(QLatin1String(word)));
        }
        m_pos += length;
        result = value;
        return true;
    }

    bool parseObject(QVariant& result, int depth)
    {
        // The check comes before the '{' is consumed, so the error points at the bracket that goes
        // too deep.
        if (depth > kMaxDepth) {
            return fail(QStringLiteral("the document is nested too deeply"));
        }
        ++m_pos; // '{'
        QVariantMap map;
        skipSpace();
        // An empty object is handled before the loop, because inside the loop a '}' straight after
        // ',' is refused as a missing member name: '{"a":1,}' fails that way.
        if (!atEnd() && m_data[m_pos] == '}') {
            ++m_pos;
            result = map;
            return true;
        }
        for (;;) {
            skipSpace();
            if (atEnd() || m_data[m_pos] != '"') {
                return fail(QStringLiteral("unexpected %1, a member name in double quotes was expected")
                                .arg(describeCurrent()));
            }
            QString key;
            if (!parseString(key)) {
                return false;
            }
            skipSpace();
            if (atEnd() || m_data[m_pos] != ':') {
                return fail(QStringLiteral("unexpected %1, ':' was expected after a member name")
                                .arg(describeCurrent()));
            }
            ++m_pos;
            skipSpace();
            QVariant value;
            // depth is passed on unchanged; parseValue adds one only when the member is itself a
            // container.
            if (!parseValue(value, depth)) {
                return false;
            }
            // A repeated name keeps its last value.
            map.insert(key, value);
            skipSpace();
            if (atEnd()) {
                return fail(QStringLiteral("unexpected end of the document, ',' or '}' was expected"));
            }
            if (m_data[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_data[m_pos] == '}') {
                ++m_pos;
                result = map;
                return true;
            }
            return fail(QStringLiteral("unexpected %1, ',' or '}' was expected").arg(describeCurrent()));
        }
    }

    bool parseArray(QVariant& result, int depth)
    {
        if (depth > kMaxDepth) {
            return fail(QStringLiteral("the document is nested too deeply"));
        }
        ++m_pos; // '['
        QVariantList list;
        skipSpace();
        // As with objects, only a ']' right after '[' makes an empty array; '[1,]' fails in
        // parseValue at the ']'.
        if (!atEnd() && m_data[m_pos] == ']') {
            ++m_pos;
            result = list;
            return true;
        }
        for (;;) {
            skipSpace();
            QVariant value;
            if (!parseValue(value, depth)) {
                return false;
            }
            list.append(value);
            skipSpace();
            if (atEnd()) {
                return fail(QStringLiteral("unexpected end of the document, ',' or ']' was expected"));
            }
            if (m_data[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_data[m_pos] == ']') {
                ++m_pos;
                result = list;
                return true;
            }
            return fail(QStringLiteral("unexpected %1, ',' or ']' was expected").arg(describeCurrent()));
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Raw bytes other than '"' and '\\' are taken as they stand, control
    // characters included.
    bool parseString(QString& out)
    {
        // start is kept so that an unterminated string can be reported at its opening quote.
        const int start = m_pos;
        ++m_pos; // opening quote
        // An empty text is still a text, never a null string.
        out = QLatin1String("");
        // The bytes between escapes are gathered as one run and decoded from UTF-8 in a single
        // call, made at the closing quote or before each backslash.
        int runStart = m_pos;
        while (m_pos < m_size) {
            const char c = m_data[m_pos];
            if (c == '"') {
                out += QString::fromUtf8(m_data + runStart, m_pos - runStart);
                ++m_pos;
                return true;
            }
            if (c != '\\') {
                ++m_pos;
                continue;
            }
            out += QString::fromUtf8(m_data + runStart, m_pos - runStart);
            ++m_pos; // backslash
            if (atEnd()) {
                // A backslash as the last byte leaves the loop and is reported as an unterminated
                // string.
                break;
            }
            const char escaped = m_data[m_pos];
            switch (escaped) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                int code = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int digit = m_pos + i < m_size ? hexValue(m_data[m_pos + i]) : -1;
                    if (digit < 0) {
                        return fail(QStringLiteral("invalid \\u escape in a string, four hexadecimal digits "
                                                   "were expected"));
                    }
                    code = code * 16 + digit;
                }
                // UTF-16 code units: the two halves of a surrogate pair
                // join up in the QString.
                out += QChar(static_cast<ushort>(code));
                // This moves onto the last of the four digits; the ++m_pos after the switch then
                // steps past it.
                m_pos += 4;
                break;
            }
            default:
                return fail(QStringLiteral("invalid escape sequence in a string"));
            }
            // Each escape leaves m_pos on its last byte, so this steps past that byte and starts a
            // new raw run.
            ++m_pos;
            runStart = m_pos;
        }
        // Raw line breaks are allowed in strings, so the place worth naming
        // is where the unterminated string begins.
        m_pos = start;
        return fail(QStringLiteral("unterminated string, the document ends before its closing quote"));
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool parseNumber(QVariant& result)
    {
        const int start = m_pos;
        bool negative = false;
        if (m_data[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        if (atEnd() || !isDigit(m_data[m_pos])) {
            return fail(QStringLiteral("invalid number, a digit was expected"));
        }
        // A lone 0 ends the integer part: '0' and '0.5' are accepted, while '01' is refused.
        if (m_data[m_pos] == '0') {
            ++m_pos;
            if (!atEnd() && isDigit(m_data[m_pos])) {
                return fail(QStringLiteral("invalid number, a leading zero is not allowed"));
            }
        } else {
            while (!atEnd() && isDigit(m_data[m_pos])) {
                ++m_pos;
            }
        }
        const int integerEnd = m_pos;
        bool isInteger = true;
        if (!atEnd() && m_data[m_pos] == '.') {
            isInteger = false;
            ++m_pos;
            if (atEnd() || !isDigit(m_data[m_pos])) {
                return fail(QStringLiteral("invalid number, a digit was expected after '.'"));
            }
            while (!atEnd() && isDigit(m_data[m_pos])) {
                ++m_pos;
            }
        }
        if (!atEnd() && (m_data[m_pos] == 'e' || m_data[m_pos] == 'E')) {
            isInteger = false;
            ++m_pos;
            // One sign is allowed after 'e'; '1e' and '1e+' are refused because no digit follows.
            if (!atEnd() && (m_data[m_pos] == '+' || m_data[m_pos] == '-')) {
                ++m_pos;
            }
            if (atEnd() || !isDigit(m_data[m_pos])) {
                return fail(QStringLiteral("invalid number, a digit was expected in the exponent"));
            }
            while (!atEnd() && isDigit(m_data[m_pos])) {
                ++m_pos;
            }
        }

        // integerValue gets the digits without the '-'. When they overflow 64 bits it returns
        // false, and the whole token, sign included, is read below as a double.
        if (isInteger && integerValue(start + (negative ? 1 : 0), integerEnd, negative, result)) {
            return true;
        }
        // Fractions, exponents and integers beyond 64 bits.
        bool ok = false;
        const double value = QByteArray::fromRawData(m_data + start, m_pos - start).toDouble(&ok);
        if (!std::isfinite(value)) {
            // For example, '1e400' reads as infinity. m_pos goes back so that the error names the
            // line where the number starts.
            m_pos = start;
            return fail(QStringLiteral("number out of range"));
        }
        // Not ok with a finite value is an underflow: the number reads as 0.
        result = value;
        return true;
    }

    // The exact value of the digits [begin, end) when it fits in 64 bits.
    bool integerValue(int begin, int end, bool negative, QVariant& result) const
    {
        const quint64 max = std::numeric_limits<quint64>::max();
        quint64 magnitude = 0;
        for (int i = begin; i < end; ++i) {
            const quint64 digit = static_cast<quint64>(m_data[i] - '0');
            // This keeps magnitude * 10 + digit within quint64. For 18446744073709551616 the last
            // step finds 1844674407370955161 > (max - 6) / 10 = 1844674407370955160 and gives up,
            // while ...615 still fits.
            if (magnitude > (max - digit) / 10) {
                return false;
            }
            magnitude = magnitude * 10 + digit;
        }
        const quint64 signedLimit = static_cast<quint64>(std::numeric_limits<qint64>::max());
        if (negative) {
            // A negative magnitude may reach 2^63, one more than the qint64 maximum. That single
            // value is set directly as the qint64 minimum, because 2^63 cannot be held as a qint64
            // to be negated. '-0' gives the integer 0.
            if (magnitude > signedLimit + 1) {
                return false;
            }
            result = magnitude == signedLimit + 1 ? std::numeric_limits<qint64>::min()
                                                  : -static_cast<qint64>(magnitude);
            return true;
        }
        // Values up to 2^63 - 1 become qlonglong; values from 2^63 to 2^64 - 1 become qulonglong.
        if (magnitude <= signedLimit) {
            result = static_cast<qlonglong>(magnitude);
        } else {
            result = static_cast<qulonglong>(magnitude);
        }
        return true;
    }

    const char* m_data;
    int m_size;
    int m_pos = 0;
    int m_errorPos = 0;
    QString m_errorText;
};

} // namespace

bool JsonReader::parse(const QByteArray& text, QVariant& result, int& errorLine, QString& errorText)
{
    Parser parser(text);
    QVariant value;
    // The value is parsed into a local, so result is left untouched on failure.
    if (!parser.parseDocument(value)) {
        errorLine = parser.errorLine();
        errorText = parser.errorText();
        return false;
    }
    result = value;
    return true;
}
