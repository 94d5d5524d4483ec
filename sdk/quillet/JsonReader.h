// Turns JSON text into variants; internal to the library.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The text is UTF-8, with an optional byte-order mark. Besides standard JSON
// it accepts raw control characters (tabs, line breaks) inside strings and
// keeps them, as hand-edited files carry them.
//
// An object becomes a QVariantMap, an array a QVariantList, a string a
// QString, true and false a bool and null an invalid QVariant. A number
// without fraction or exponent keeps its exact value: a qlonglong when it fits
// in 64 signed bits, else a qulonglong when it fits in 64 unsigned bits; any
// other number is a double.
class JsonReader
{
public:
    // Parses the whole text. On failure returns false with the line of the
    // error (counting from 1) and a message.
    static bool parse(const QByteArray& text, QVariant& result, int& errorLine, QString& errorText);
};
