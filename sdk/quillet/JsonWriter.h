// Turns variants into JSON text; internal to the library.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// Every member and element goes on a line of its own, indented by four spaces
// per level of nesting; object members follow the map's key order. Integers
// of every width are written with all their digits, doubles with up to 10
// significant digits and always with a fraction or exponent, so that they are
// read back as doubles. The text ends with a line break.
class JsonWriter
{
public:
    // The longest text write() gives: what a byte array holds.
    static const qint64 kMaxTextSize;

    // False with a message when the value holds something JSON cannot carry
    // (a non-finite double, a type without a text form), or when its text
    // would be longer than kMaxTextSize: indentation grows with the depth,
    // so a small document nested deep has a large text. The text is
    // measured before it is written, so a refused one allocates nothing.
    static bool write(const QVariant& value, QByteArray& text, QString& errorText);

    // The first lines of the text write() gives for the value, at most
    // maxLines lines and maxBytes bytes in all (the line that crosses the
    // byte budget is cut short), without their line breaks; moreLines
    // receives the number of lines left out. The lines left out are counted,
    // not written, so the cost is one walk of the value whatever its text's
    // size. False, with a message and no lines, when the value cannot be
    // written.
    static bool excerpt(const QVariant& value, int maxLines, int maxBytes, QList<QByteArray>& lines,
                        qint64& moreLines, QString& errorText);
};
