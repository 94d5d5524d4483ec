#include "JsonWriter.h"

#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace {

// Values nested deeper than this are refused rather than risking the stack.
const int kMaxDepth = 512;

class Writer
{
public:
    explicit Writer(QByteArray& out)
        : m_out(out)
    {
    }

    bool writeValue(const QVariant& value, int depth)
    {
        if (depth > kMaxDepth) {
            return fail(QStringLiteral("the value is nested too deeply to be written as JSON"));
        }
        switch (value.userType()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            m_out += "null";
            return true;
        case QMetaType::Bool:
            m_out += value.toBool() ? "true" : "false";
            return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Char:
        case QMetaType::SChar:
            m_out += QByteArray::number(value.toLongLong());
            return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            m_out += QByteArray::number(value.toULongLong());
            return true;
        case QMetaType::Double:
        case QMetaType::Float:
            return writeDouble(value.toDouble());
        case QMetaType::QString:
            writeString(value.toString());
            return true;
        case QMetaType::QByteArray:
            writeString(QString::fromUtf8(value.toByteArray()));
            return true;
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            return writeList(value.toList(), depth);
        case QMetaType::QVariantMap:
            return writeMap(value.toMap(), depth);
        default:
            break;
        }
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

    void indent(int depth) { m_out.append(depth * 4, ' '); }

    bool writeDouble(double value)
    {
        if (!std::isfinite(value)) {
            return fail(QStringLiteral("the number %1 cannot be written as JSON").arg(value));
        }
        // The shortest text that reads back as exactly this double: fewer
        // digits lose precision, and rounding up the largest doubles would
        // give a number the reader refuses as out of range.
        QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        if (value == 0.0 && std::signbit(value)) {
            text = "-0";
        }
        // Without a fraction or an exponent the number would read back as
        // an integer.
        if (!text.contains('.') && !text.contains('e')) {
            text += ".0";
        }
        m_out += text;
        return true;
    }

    void writeString(const QString& text)
    {
        static const char hex[] = "0123456789abcdef";
        m_out += '"';
        const QByteArray utf8 = text.toUtf8();
        for (const char c : utf8) {
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    m_out += "\\u00";
                    m_out += hex[(c >> 4) & 0xF];
                    m_out += hex[c & 0xF];
                } else {
                    m_out += c;
                }
                break;
            }
        }
        m_out += '"';
    }

    bool writeList(const QVariantList& list, int depth)
    {
        if (list.isEmpty()) {
            m_out += "[]";
            return true;
        }
        m_out += "[\n";
        for (int i = 0; i < list.size(); ++i) {
            indent(depth + 1);
            if (!writeValue(list.at(i), depth + 1)) {
                return false;
            }
            m_out += i + 1 < list.size() ? ",\n" : "\n";
        }
        indent(depth);
        m_out += ']';
        return true;
    }

    bool writeMap(const QVariantMap& map, int depth)
    {
        if (map.isEmpty()) {
            m_out += "{}";
            return true;
        }
        m_out += "{\n";
        for (auto it = map.constBegin(); it != map.constEnd();) {
            indent(depth + 1);
            writeString(it.key());
            m_out += ": ";
            if (!writeValue(it.value(), depth + 1)) {
                return false;
            }
            ++it;
            m_out += it != map.constEnd() ? ",\n" : "\n";
        }
        indent(depth);
        m_out += '}';
        return true;
    }

    QByteArray& m_out;
    QString m_errorText;
};

} // namespace

bool JsonWriter::write(const QVariant& value, QByteArray& text, QString& errorText)
{
    QByteArray out;
    Writer writer(out);
    if (!writer.writeValue(value, 0)) {
        errorText = writer.errorText();
        return false;
    }
    out += '\n';
    text = out;
    return true;
}
