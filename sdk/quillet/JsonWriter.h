// Turns variants into JSON text; internal to the library.
#pragma once

#include <QByteArray>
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
    // False with a message when the value holds something JSON cannot carry
    // (a non-finite double, a type without a text form).
    static bool write(const QVariant& value, QByteArray& text, QString& errorText);
};
