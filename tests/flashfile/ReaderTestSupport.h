// Helpers of the flash-file reader and writer tests: the fixture command kind
// registered for one test, fixture paths, and the expected context dump of a
// refusal.
#pragma once

#include "FlashFileTestSupport.h"
#include "MessageLogRecorder.h"
#include "TestUtils.h"

#include <QBuffer>
#include <QDir>
#include <QStringList>

namespace flashfiletest {

// Registers the fixture kind under "fixture" for the life of the object.
class RegisteredKinds
{
public:
    RegisteredKinds() { FlashCommand::addCommandFactory(FixtureCommand::toolId(), &FixtureCommand::create); }
    ~RegisteredKinds() { FlashCommand::removeCommandFactory(FixtureCommand::toolId()); }
    RegisteredKinds(const RegisteredKinds&) = delete;
    RegisteredKinds& operator=(const RegisteredKinds&) = delete;
};

// A file under tests/fixtures/flashfile.
inline QString flashFixture(const QString& relative)
{
    return vqtest::fixture(QStringLiteral("flashfile/") + relative);
}

// The value at a path of member names and list indexes ("flash/commands/0");
// the empty path is the document itself.
inline QVariant valueAt(const QVariant& document, const QString& path)
{
    QVariant value = document;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (value.userType() == QMetaType::QVariantList) {
            value = value.toList().value(part.toInt());
        } else {
            value = value.toMap().value(part);
        }
    }
    return value;
}

// The context lines a refusal logs for an object: its JSON text, one line
// per line, each behind four blanks.
inline QStringList dumpLines(const QVariantMap& object)
{
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    JsonObject::fromQVariantMap(object).saveToDevice(buffer, nullptr);
    QStringList lines;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty()) {
            lines << QStringLiteral("    ") + QString::fromUtf8(line);
        }
    }
    return lines;
}

// The recorded lines from the first ERROR line with this text on, as
// "level: text", for comparisons that name the level of every line.
inline QStringList linesFromError(const MessageLogRecorder& log, const QString& message)
{
    QStringList lines;
    bool found = false;
    for (const auto& line : log.lines()) {
        found = found || (line.first == LOG_ERROR && line.second == message);
        if (found) {
            lines << QString::number(int(line.first)) + QStringLiteral(": ") + line.second;
        }
    }
    return lines;
}

inline QString levelLine(LOGLEVEL level, const QString& text)
{
    return QString::number(int(level)) + QStringLiteral(": ") + text;
}

// The chosen tool text of each slot ("-" for a null slot).
inline QStringList slotTexts(const FlashConfiguration& configuration)
{
    QStringList texts;
    for (const QSharedPointer<FlashCommand>& command : configuration.getCommands()) {
        texts << (command ? command->getToolParameters() : QStringLiteral("-"));
    }
    return texts;
}

} // namespace flashfiletest
