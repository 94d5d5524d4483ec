// How deep the elements of an XML text nest, read before a document tree is
// built for it: the document classes recurse once per level when they parse,
// copy and free a tree, so a text nested some thousands deep would exhaust
// the stack. Header only: the flash-file model's XML reader and the SPID
// database share the limit.
#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

namespace XmlNesting {

// The deepest nesting accepted. Flash files nest three levels, SPID
// databases five.
constexpr int kMaxDepth = 512;

struct Result
{
    // The elements nest deeper than kMaxDepth.
    bool tooDeep = false;
    // The text is well-formed (read to its end without an error).
    bool wellFormed = false;
    // The reader's message when the text is not well-formed for a reason
    // other than its depth.
    QString error;
    // Where reading stopped, from 1.
    qint64 line = 0;
    qint64 column = 0;
};

// Reads the text's tokens once, without namespace processing, stopping at
// the first element past kMaxDepth or at the first error.
inline Result check(const QByteArray& p_kData)
{
    QXmlStreamReader reader(p_kData);
    reader.setNamespaceProcessing(false);
    Result result;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxDepth) {
                result.tooDeep = true;
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    result.wellFormed = !result.tooDeep && !reader.hasError();
    if (!result.tooDeep && reader.hasError()) {
        result.error = reader.errorString();
    }
    result.line = reader.lineNumber();
    result.column = reader.columnNumber();
    return result;
}

} // namespace XmlNesting
