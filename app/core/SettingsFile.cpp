/*
 * Works out which lines of an INI text the toolkit's settings reader would turn into objects, by
 * repeating how that reader cuts lines and unescapes values, and opens the file so that those
 * lines never reach it. droppedLines() walks the text with readLine() and valueTexts(), tracking
 * the current group, and collects each line whose value has an '@' form the programs never write.
 * open() reads the file once for this check. With nothing to drop it returns a plain INI settings
 * object. Otherwise it logs each key and uses a registered format whose read and write callbacks
 * pass through temporary INI files.
 */
#include "SettingsFile.h"

#include "MessageHandler.h"

#include <QFile>
#include <QTemporaryFile>

#include <algorithm>

#include <vector>

namespace {

// How the toolkit's INI reader classes characters.
enum CharacterTraits
{
    // Bit flags: a character may carry both, as the line ends do.
    Blank = 1,
    Special = 2
};

// Only blanks, line ends and the four INI punctuation bytes have traits. Every other byte,
// including any above 127, has none.
int traitsOf(char p_cChar)
{
    switch (p_cChar) {
    case ' ':
    case '\t':
        return Blank;
    case '\n':
    case '\r':
        return Blank | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

// One logical line of the INI text as the toolkit's reader cuts it: a quote
// carries a line over line ends, a backslash the line end after it, and a
// ';' outside quotes starts a comment.
struct Line
{
    int start = 0;
    int length = 0;
    // Offset in the whole text of the first '=' outside quotes, or -1 when there is none; readLine
    // resets it for every line.
    int equals = -1;
};

// Reads the logical line that begins at p_iPosition and moves p_iPosition past it. Leading blanks
// and empty lines are skipped by moving start, so a line never begins with a line end.
bool readLine(const QByteArray& p_kText, int& p_iPosition, Line& p_kLine)
{
    const int size = p_kText.size();
    bool inQuotes = false;
    p_kLine.equals = -1;
    int start = p_iPosition;
    while (start < size && (traitsOf(p_kText.at(start)) & Blank)) {
        ++start;
    }
    int i = start;
    while (i < size) {
        char c = p_kText.at(i);
        // Scans ordinary bytes quickly. Reaching the end of the text ends the line there, even
        // inside quotes.
        while (!(traitsOf(c) & Special)) {
            if (++i == size) {
                goto done;
            }
            c = p_kText.at(i);
        }
        ++i;
        if (c == '=') {
            if (!inQuotes && p_kLine.equals == -1) {
                p_kLine.equals = i - 1;
            }
        } else if (c == '\n' || c == '\r') {
            // A line end right after start is an empty line, and start moves past it. Inside
            // quotes, a line end belongs to the line.
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                // Steps back so that the line end is not counted in the line and the next call
                // begins at it.
                --i;
                goto done;
            }
        } else if (c == '\\') {
            // The escaped byte is consumed whatever it is. An escaped CR LF or LF CR pair counts
            // as one line end, so the line carries on after it.
            if (i < size) {
                const char escaped = p_kText.at(i++);
                if (i < size) {
                    const char next = p_kText.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) {
                        ++i;
                    }
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {
            // A comment line: skipped with the blanks after it.
            while (i < size && p_kText.at(i) != '\n' && p_kText.at(i) != '\r') {
                ++i;
            }
            while (i < size && (traitsOf(p_kText.at(i)) & Blank)) {
                ++i;
            }
            // The logical line now begins after the comment, so a key on the next line is read as
            // part of this call.
            start = i;
        } else if (!inQuotes) {
            // A ';' after the start of a line ends that line. The next call starts at the ';' and
            // skips it as a comment line.
            --i;
            goto done;
        }
    }
done:
    p_iPosition = i;
    p_kLine.start = start;
    p_kLine.length = i - start;
    return p_kLine.length > 0;
}

// Removes trailing spaces and tabs, but never below index p_iLimit, so blanks at or before the
// limit stay.
void chopTrailingBlanks(QString& p_sText, int p_iLimit)
{
    int n = p_sText.size() - 1;
    while (n >= p_iLimit && (p_sText.at(n) == QLatin1Char(' ') || p_sText.at(n) == QLatin1Char('\t'))) {
        p_sText.truncate(n--);
    }
}

// Value of one hexadecimal digit in either case, or -1 for any other byte.
int hexValue(char p_cChar)
{
    if (p_cChar >= '0' && p_cChar <= '9') {
        return p_cChar - '0';
    }
    if (p_cChar >= 'a' && p_cChar <= 'f') {
        return p_cChar - 'a' + 10;
    }
    if (p_cChar >= 'A' && p_cChar <= 'F') {
        return p_cChar - 'A' + 10;
    }
    return -1;
}

// The texts of a value as the toolkit's reader unescapes them: one text, or
// the elements of a comma-separated list.
QStringList valueTexts(const QByteArray& p_kText, int p_iFrom, int p_iTo)
{
    // Pairs of an escape letter and the character it stands for.
    static const char kEscapes[][2]
        = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' },  { 'r', '\r' }, { 't', '\t' },
            { 'v', '\v' }, { '"', '"' },  { '?', '?' },  { '\'', '\'' }, { '\\', '\\' } };
    QStringList elements;
    QString current;
    // Turns true at the first unquoted comma. From then on, the result holds one element per comma
    // plus the last one.
    bool isList = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    int i = p_iFrom;
    // Blanks are skipped at the start of the value and after each comma or closing quote.
    bool skipBlanks = true;
    while (true) {
        if (skipBlanks) {
            while (i < p_iTo && (p_kText.at(i) == ' ' || p_kText.at(i) == '\t')) {
                ++i;
            }
            skipBlanks = false;
        }
        // The trailing chop stops here. Because escapes restart the loop, a value written as "\t "
        // keeps its tab: the limit is 1 after the escape, so only the space is chopped.
        int chopLimit = current.size();
        bool restart = false;
        while (i < p_iTo && !restart) {
            const char c = p_kText.at(i);
            if (c == '\\') {
                ++i;
                if (i >= p_iTo) {
                    // A lone backslash at the end ends the value and keeps what was read so far.
                    goto end;
                }
                const char escaped = p_kText.at(i++);
                bool known = false;
                for (const auto& escape : kEscapes) {
                    if (escaped == escape[0]) {
                        current += QLatin1Char(escape[1]);
                        known = true;
                        break;
                    }
                }
                if (known) {
                    // The restart resets chopLimit past the escaped character, so that character
                    // is never chopped as a trailing blank.
                    restart = true;
                    continue;
                }
                if (escaped == 'x' || (escaped >= '0' && escaped <= '7')) {
                    // A number of hexadecimal or octal digits, kept to 16 bits.
                    const bool hex = escaped == 'x';
                    // An octal escape's first digit is the byte just read. For "\101" the value
                    // goes 1, then (1<<3)+0 = 8, then (8<<3)+1 = 65.
                    ushort value = hex ? 0 : ushort(escaped - '0');
                    if (hex) {
                        if (i >= p_iTo) {
                            goto end;
                        }
                        // A "\x" with no hexadecimal digit after it adds nothing, and the byte
                        // after it is read as ordinary text.
                        if (hexValue(p_kText.at(i)) < 0) {
                            chopLimit = current.size();
                            continue;
                        }
                    }
                    while (i < p_iTo) {
                        const char digit = p_kText.at(i);
                        const int v
                            = hex ? hexValue(digit) : (digit >= '0' && digit <= '7' ? digit - '0' : -1);
                        if (v < 0) {
                            break;
                        }
                        // The shift wraps in 16 bits, so only the last digits count: "\x12345"
                        // goes 0x1234, then 0x12345, and keeps 0x2345.
                        value = ushort((value << (hex ? 4 : 3)) + v);
                        ++i;
                    }
                    current += QChar(value);
                    // At the end of the value this leaves through end, which skips the
                    // trailing-blank chop.
                    if (i >= p_iTo) {
                        goto end;
                    }
                    restart = true;
                    continue;
                }
                // An escaped line end also swallows a different line-end byte right after it, so
                // CR LF and LF CR count as one.
                if ((escaped == '\n' || escaped == '\r') && i < p_iTo) {
                    const char next = p_kText.at(i);
                    if ((next == '\n' || next == '\r') && next != escaped) {
                        ++i;
                    }
                }
                // Any other escaped character is dropped.
                chopLimit = current.size();
            } else if (c == '"') {
                ++i;
                // A quoted element keeps its trailing blanks, because currentQuoted turns the chop
                // off for it.
                currentQuoted = true;
                inQuotes = !inQuotes;
                if (!inQuotes) {
                    // Closing a quote skips the blanks after it. For example, "a"  ,b gives "a"
                    // and "b".
                    skipBlanks = true;
                    restart = true;
                }
            } else if (c == ',' && !inQuotes) {
                if (!currentQuoted) {
                    chopTrailingBlanks(current, chopLimit);
                }
                if (!isList) {
                    isList = true;
                    elements.clear();
                }
                elements.append(current);
                current.clear();
                currentQuoted = false;
                ++i;
                skipBlanks = true;
                restart = true;
            } else {
                int j = i + 1;
                // Copies a run of plain bytes in one step, up to the next backslash, quote or
                // comma. The bytes are taken as Latin-1.
                while (j < p_iTo && p_kText.at(j) != '\\' && p_kText.at(j) != '"' && p_kText.at(j) != ',') {
                    ++j;
                }
                current += QString::fromLatin1(p_kText.constData() + i, j - i);
                i = j;
            }
        }
        // No restart means the value's end was reached normally. The last element is chopped here
        // and appended after the loop.
        if (!restart) {
            if (!currentQuoted) {
                chopTrailingBlanks(current, chopLimit);
            }
            break;
        }
    }
end:
    // The last element is always appended, so an empty value yields one empty text and "a," yields
    // "a" and an empty text.
    elements.append(current);
    return elements;
}

// Whether the programs write a value of this text: plain text, or one of
// the '@' forms of texts.
bool isWrittenForm(const QString& p_sText)
{
    // Plain text, including an empty value, is kept.
    if (!p_sText.startsWith(QLatin1Char('@'))) {
        return true;
    }
    // "@String(" also needs the closing parenthesis. Any other '@' start, such as "@Variant(", is
    // a form to drop.
    return p_sText.startsWith(QLatin1String("@@")) || p_sText == QLatin1String("@Invalid()")
        || (p_sText.startsWith(QLatin1String("@String(")) && p_sText.endsWith(QLatin1Char(')')));
}

// A key or group name with the toolkit's %XX and %UXXXX escapes decoded,
// for messages.
QString readableKey(const QByteArray& p_kText)
{
    QString result;
    int i = 0;
    while (i < p_kText.size()) {
        const char c = p_kText.at(i);
        // Each backslash is shown as '/'.
        if (c == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < p_kText.size()) {
            // "%U" takes four hexadecimal digits and any other '%' takes two: "%2F" gives '/', and
            // "%U00e9" gives U+00E9.
            const int digits = p_kText.at(i + 1) == 'U' ? 4 : 2;
            const int first = i + 1 + (digits == 4 ? 1 : 0);
            bool ok = false;
            const ushort value
                = first + digits <= p_kText.size() ? p_kText.mid(first, digits).toUShort(&ok, 16) : 0;
            // A '%' followed by too few or non-hexadecimal digits is kept as it is.
            if (ok) {
                result += QChar(value);
                i = first + digits;
                continue;
            }
        }
        result += QLatin1Char(c);
        ++i;
    }
    return result;
}

struct DroppedLine
{
    // Group-qualified key in readable form, used for the log message.
    QString key;
    // Byte offset and length of the logical line as readLine cut it. withoutLines removes exactly
    // this span.
    int start;
    int length;
};

std::vector<DroppedLine> droppedLines(const QByteArray& p_kText)
{
    std::vector<DroppedLine> dropped;
    QString group;
    int position = 0;
    Line line;
    while (readLine(p_kText, position, line)) {
        // A line that starts with '[' names the group for the lines that follow. When ']' is
        // missing, the name runs to the end of the line.
        if (p_kText.at(line.start) == '[') {
            const int close = p_kText.indexOf(']', line.start);
            const int end
                = close == -1 || close >= line.start + line.length ? line.start + line.length : close;
            const QByteArray name = p_kText.mid(line.start + 1, end - line.start - 1).trimmed();
            // "[General]" in any case is the top level, so its keys get no prefix. "[%General]" is
            // a group whose name is the text after the '%'.
            if (qstricmp(name.constData(), "general") == 0) {
                group.clear();
            } else {
                group = (qstricmp(name.constData(), "%general") == 0 ? QString::fromLatin1(name.mid(1))
                                                                     : readableKey(name))
                    + QLatin1Char('/');
            }
            continue;
        }
        // A line with no '=' has no value to check.
        if (line.equals == -1) {
            continue;
        }
        const QStringList texts = valueTexts(p_kText, line.equals + 1, line.start + line.length);
        // One '@' element in a list is enough to drop the whole line.
        const bool written = std::all_of(texts.begin(), texts.end(), isWrittenForm);
        if (!written) {
            int keyEnd = line.equals;
            // Blanks before the '=' are not part of the key.
            while (keyEnd > line.start && (p_kText.at(keyEnd - 1) == ' ' || p_kText.at(keyEnd - 1) == '\t')) {
                --keyEnd;
            }
            // Lines are found in text order, so the vector stays sorted by start, which
            // withoutLines relies on.
            dropped.push_back({ group + readableKey(p_kText.mid(line.start, keyEnd - line.start)), line.start,
                                line.length });
        }
    }
    return dropped;
}

QByteArray withoutLines(const QByteArray& p_kText, const std::vector<DroppedLine>& p_kLines)
{
    QByteArray result;
    result.reserve(p_kText.size());
    int copied = 0;
    for (const DroppedLine& line : p_kLines) {
        // Copies the text between the previous dropped line and this one.
        result.append(p_kText.constData() + copied, line.start - copied);
        copied = line.start + line.length;
    }
    // Copies the rest after the last dropped line. Leading blanks and the line end of a dropped
    // line stay, so a blank line is left in its place.
    result.append(p_kText.constData() + copied, p_kText.size() - copied);
    return result;
}

// The format of a file that holds dropped lines: read without them, written
// through the toolkit's own INI writer. Both go through a temporary file in
// the toolkit's INI format, so the text read and written is exactly the
// toolkit's.
bool readWithoutDroppedLines(QIODevice& p_kDevice, QSettings::SettingsMap& p_kMap)
{
    // QTemporaryFile removes the file when copy is destroyed at return.
    QTemporaryFile copy;
    if (!copy.open()) {
        return false;
    }
    // The device gives the file's current text, and the lines to drop are worked out again from
    // it.
    const QByteArray text = SettingsFile::withoutDroppedLines(p_kDevice.readAll());
    // A short write or a failed flush returns false before anything is inserted into the map.
    if (copy.write(text) != text.size() || !copy.flush()) {
        return false;
    }
    // Closed so that the bytes are in the file before QSettings opens it by name.
    copy.close();
    // Lines the toolkit cannot read (no '=') are skipped as it skips them;
    // what it could read is kept, as with the INI format itself.
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        p_kMap.insert(key, settings.value(key));
    }
    return true;
}

// Produces the toolkit's exact INI text by letting a QSettings write the map to a temporary file,
// then copying that file's bytes to the device.
bool writeThroughIniFormat(QIODevice& p_kDevice, const QSettings::SettingsMap& p_kMap)
{
    QTemporaryFile copy;
    if (!copy.open()) {
        return false;
    }
    // Only the name is needed. After closing, the empty file stays until copy is destroyed.
    copy.close();
    {
        // The braces scope this object so that it is destroyed before the file is read back.
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        for (auto it = p_kMap.constBegin(); it != p_kMap.constEnd(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
        // A failed write of the temporary file is reported to the toolkit as a failure.
        if (settings.status() != QSettings::NoError) {
            return false;
        }
    }
    QFile written(copy.fileName());
    if (!written.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = written.readAll();
    // A short write to the device counts as a failure.
    return p_kDevice.write(text) == text.size();
}

QSettings::Format formatWithoutDroppedLines()
{
    // Registered once, by the first file that needs it; every later call returns the same format.
    static const QSettings::Format format
        = QSettings::registerFormat(QStringLiteral("ini"), &readWithoutDroppedLines, &writeThroughIniFormat);
    return format;
}

} // namespace

std::unique_ptr<QSettings> SettingsFile::open(const QString& p_sPath)
{
    QByteArray text;
    {
        QFile file(p_sPath);
        // An absent or unreadable file is checked as empty text, so the plain INI format is used
        // for it.
        if (file.open(QIODevice::ReadOnly)) {
            text = file.readAll();
        }
    }
    // The file is read here only for the check. QSettings reads it again by path.
    const std::vector<DroppedLine> dropped = droppedLines(text);
    if (dropped.empty()) {
        return std::make_unique<QSettings>(p_sPath, QSettings::IniFormat);
    }
    for (const DroppedLine& line : dropped) {
        MessageHandler::instance()->logMessage(
            LOG_WARNING,
            QStringLiteral("Settings file %1: the value of \"%2\" is of a kind the programs never "
                           "write; it is ignored and the key counts as absent")
                .arg(p_sPath, line.key));
    }
    return std::make_unique<QSettings>(p_sPath, formatWithoutDroppedLines());
}

QStringList SettingsFile::droppedKeys(const QByteArray& p_kText)
{
    QStringList keys;
    for (const DroppedLine& line : droppedLines(p_kText)) {
        keys << line.key;
    }
    return keys;
}

QByteArray SettingsFile::withoutDroppedLines(const QByteArray& p_kText)
{
    return withoutLines(p_kText, droppedLines(p_kText));
}

bool SettingsFile::isTextValue(const QVariant& p_kValue)
{
    // An invalid QVariant (UnknownType) is accepted along with texts and text lists.
    switch (p_kValue.userType()) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        // A variant list passes only when each item is a text or invalid, so an empty list passes.
        const QVariantList items = p_kValue.toList();
        return std::all_of(items.begin(), items.end(), [](const QVariant& item) {
            return item.userType() == QMetaType::UnknownType || item.userType() == QMetaType::QString;
        });
    }
    default:
        return false;
    }
}
