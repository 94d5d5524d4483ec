// Helpers shared by the JSON object library's tests.
#pragma once

#include <JsonObject.h>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print the texts of failed comparisons.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* stream)
{
    *stream << '"' << bytes.toStdString() << '"';
}

namespace quillettest {

// An object loaded from JSON text; the test fails when the text is refused.
inline JsonObject parsed(const QByteArray& text)
{
    JsonObject object;
    EXPECT_TRUE(object.loadMemory(text)) << text.toStdString();
    return object;
}

// The object's text as saveToDevice writes it.
inline QByteArray savedText(const JsonObject& object)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QString error = QStringLiteral("unset");
    EXPECT_TRUE(object.saveToDevice(buffer, &error)) << error.toStdString();
    return bytes;
}

} // namespace quillettest
