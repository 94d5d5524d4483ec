// Helpers of the XML reader tests: a command kind that keeps the entry the
// reader hands the registry, fixture constructors of the reader's own
// download and wait commands, and the element dump of a refusal.
#pragma once

#include "ReaderTestSupport.h"

#include <QDomDocument>
#include <QDomElement>
#include <QTextStream>

namespace flashfiletest {

// A command kind that keeps the whole entry it was made from; its text is
// the entry's "args", so the references of a command line are checked.
class EntryCommand : public FixtureCommand
{
public:
    EntryCommand(FlashCommandData* data, const QString& args, const JsonObject& entry)
        : FixtureCommand(data, args)
        , m_entry(entry)
    {
    }

    static FlashCommand* create(const FlashVersion& version, const JsonObject& entry)
    {
        FlashCommandData* data = getCommandData(version, entry);
        if (!data) {
            return nullptr;
        }
        QString args;
        entry.getString(QStringLiteral("args"), args);
        return new EntryCommand(data, args, entry);
    }

    const JsonObject& entry() const { return m_entry; }
    QVariantMap entryMap() const { return m_entry.toQVariantMap(); }
    QString getToolId() const override
    {
        return m_entry.toQVariantMap().value(QStringLiteral("tool")).toString();
    }

private:
    JsonObject m_entry;
};

// Stands for the firmware-download command: keeps what it was built with.
class FixtureDownloadCommand : public FixtureCommand
{
public:
    FixtureDownloadCommand(const QStringList& images, bool wipe)
        : FixtureCommand(nullptr, QStringLiteral("download"))
        , m_images(images)
        , m_wipe(wipe)
    {
    }

    static FlashCommand* construct(const QString& ifwi, const QString& ifwiDnx, const QString& os,
                                   const QString& osDnx, const QString& gpFlag, const QString& xxrDnx,
                                   const QString& softFuse, bool wipeIfwi)
    {
        return new FixtureDownloadCommand(QStringList { ifwi, ifwiDnx, os, osDnx, gpFlag, xxrDnx, softFuse },
                                          wipeIfwi);
    }

    // IFWI, IFWI DnX, OS, OS DnX, GP flag, XXR DnX, soft fuse.
    const QStringList& images() const { return m_images; }
    bool wipe() const { return m_wipe; }
    QString getToolId() const override { return QStringLiteral("fixtureDownload"); }

private:
    QStringList m_images;
    bool m_wipe;
};

// Stands for the wait-for-device command: keeps its state and time-out, and
// no text, as the real one.
class FixtureWaitCommand : public FixtureCommand
{
public:
    FixtureWaitCommand(DeviceState state, unsigned long long timeoutMs)
        : FixtureCommand(nullptr, QStringLiteral("wait"))
        , m_state(state)
        , m_timeoutMs(timeoutMs)
    {
    }

    static FlashCommand* construct(DeviceState state, unsigned long long timeoutMs, const QString&)
    {
        return new FixtureWaitCommand(state, timeoutMs);
    }

    DeviceState state() const { return m_state; }
    unsigned long long timeoutMs() const { return m_timeoutMs; }
    QString getToolId() const override { return QStringLiteral("fixtureWait"); }

private:
    DeviceState m_state;
    unsigned long long m_timeoutMs;
};

// For the life of the object: the entry kind under the tool words the XML
// fixtures use, and the fixture constructors handed to the model.
class RegisteredXmlKinds
{
public:
    explicit RegisteredXmlKinds(bool constructors = true)
    {
        for (const char* tool : kTools) {
            FlashCommand::addCommandFactory(tool, &EntryCommand::create);
        }
        if (constructors) {
            FlashFileManager::setTrelkCommandConstructor(&FixtureDownloadCommand::construct);
            FlashFileManager::setWaitForDeviceCommandConstructor(&FixtureWaitCommand::construct);
        }
    }
    ~RegisteredXmlKinds()
    {
        for (const char* tool : kTools) {
            FlashCommand::removeCommandFactory(tool);
        }
        FlashFileManager::setTrelkCommandConstructor(nullptr);
        FlashFileManager::setWaitForDeviceCommandConstructor(nullptr);
    }
    RegisteredXmlKinds(const RegisteredXmlKinds&) = delete;
    RegisteredXmlKinds& operator=(const RegisteredXmlKinds&) = delete;

private:
    static constexpr const char* kTools[] = { "fastboot", "adb", "popup", "sleep" };
};

// The element at a path of tag names below the root element, each tag
// optionally followed by "#n" for its n-th (from 0) child of that name
// ("fru_configs/fru_config#1"); the empty path is the root element.
inline QDomElement elementAt(const QDomDocument& document, const QString& path)
{
    QDomElement element = document.documentElement();
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QStringList tagAndIndex = part.split(QLatin1Char('#'));
        element = element.firstChildElement(tagAndIndex[0]);
        for (int i = tagAndIndex.value(1).toInt(); i > 0; --i) {
            element = element.nextSiblingElement(tagAndIndex[0]);
        }
    }
    return element;
}

// The context lines a refusal logs for an element: the document writer's
// text with an indentation of four, one line per line.
inline QStringList elementDumpLines(const QDomElement& element)
{
    QString text;
    QTextStream stream(&text);
    element.save(stream, 4);
    stream.flush();
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The document of an XML fixture, as the reader parses it.
inline bool loadXmlFixture(const QString& path, QDomDocument& document)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && document.setContent(&file);
}

// The commands of a manager's master list as the given kind, null where a
// command is of another kind.
template <typename Kind> QSharedPointer<Kind> commandAs(const FlashFileManager& manager, size_t index)
{
    if (index >= manager.getCommandList().size()) {
        return QSharedPointer<Kind>();
    }
    return manager.getCommandList()[index].template dynamicCast<Kind>();
}

} // namespace flashfiletest
