// Test doubles of the flash-file model tests: a command kind with scripted
// results, a manager whose reader-only fields tests can fill, a recorder of a
// log handler's lines, and helpers that build parameters, configurations,
// devices and runners.
#pragma once

#include "FlashCommand.h"
#include "FlashConfiguration.h"
#include "FlashDevice2.h"
#include "FlashFileManager.h"
#include "FlashParameter.h"
#include "FlashParameterValueString.h"
#include "FlashRunner.h"
#include "FlashVersion.h"

#include <DummyDevice.h>
#include <LogHandler.h>
#include <RecordedLines.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace flashfiletest {

// A command kind for tests: performCommand returns the scripted codes in
// order (the last one repeats), and the command's text may hold references.
class FixtureCommand : public FlashCommand
{
public:
    static const char* toolId() { return "fixture"; }

    FixtureCommand(FlashCommandData* data, const QString& text, std::vector<int> results = { 0 })
        : FlashCommand(data)
        , m_text(text)
        , m_results(std::move(results))
    {
    }
    FixtureCommand(const FixtureCommand& other)
        : FlashCommand(other)
        , m_text(other.m_text)
        , m_results(other.m_results)
    {
    }

    // The registry's factory: the common data, then the entry's "text".
    static FlashCommand* create(const FlashVersion& version, const JsonObject& entry)
    {
        FlashCommandData* data = getCommandData(version, entry);
        if (!data) {
            return nullptr;
        }
        QString text;
        entry.getString(QStringLiteral("text"), text);
        return new FixtureCommand(data, text);
    }

    // Every performCommand call, in order, with its attempt number.
    std::vector<unsigned long long> attempts() const
    {
        QMutexLocker locker(&m_mutex);
        return m_attempts;
    }
    // Runs while performCommand runs (before it answers).
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    // A null log command makes execute log no running and result lines.
    void setNullLogCommand(bool value) { m_nullLogCommand = value; }

    QString getLogCommand(const SharedPointer<FlashRunner>& runner) const override
    {
        if (m_nullLogCommand) {
            return QString();
        }
        return runner ? replaceParameters(*runner, m_text) : m_text;
    }
    QString getLogCommand(const FlashConfiguration& config) const override
    {
        return m_nullLogCommand ? QString() : replaceParameters(config, m_text);
    }
    FlashTypes::CommandType getType() const override { return FlashTypes::Shell; }
    bool isMandatory() const override { return true; }
    unsigned long long getTimeout() const override { return ~0ULL; }
    CommandParameterSet getParameterKeys() const override
    {
        CommandParameterSet keys = FlashCommand::getParameterKeys();
        addParameterKeys(m_text, keys);
        return keys;
    }
    JsonObject toJson() const override
    {
        JsonObject json = getJsonBase();
        json.setValue(QStringLiteral("tool"), QString::fromLatin1(toolId()));
        json.setValue(QStringLiteral("text"), m_text);
        return json;
    }
    QString getToolId() const override { return QString::fromLatin1(toolId()); }
    QString getToolParameters() const override { return m_text; }
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new FixtureCommand(*this));
    }
    int performCommand(const SharedPointer<FlashRunner>&, const SharedPointer<FlashDevice2>&,
                       unsigned long long attempt, QString&) const override
    {
        size_t index = 0;
        {
            QMutexLocker locker(&m_mutex);
            index = m_attempts.size();
            m_attempts.push_back(attempt);
        }
        if (m_action) {
            m_action();
        }
        if (m_results.empty()) {
            return 0;
        }
        return m_results[std::min(index, m_results.size() - 1)];
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override
    {
        JsonObjectList fields = getJsonEditorInterfaceTemplate();
        JsonObject tool;
        tool.setValue(QStringLiteral("id"), QStringLiteral("tool"));
        tool.setValue(QStringLiteral("type"), QStringLiteral("hidden"));
        tool.setValue(QStringLiteral("value"), QString::fromLatin1(toolId()));
        fields.push_back(tool);
        return fields;
    }

private:
    QString m_text;
    std::vector<int> m_results;
    std::function<void()> m_action;
    bool m_nullLogCommand = false;
    mutable QMutex m_mutex;
    mutable std::vector<unsigned long long> m_attempts;
};

// A fixture command with a plain description and the text.
inline QSharedPointer<FixtureCommand> command(const QString& text, std::vector<int> results = { 0 },
                                              const QString& group = QString())
{
    QSharedPointer<FixtureCommand> result(new FixtureCommand(
        new FlashCommand::FlashCommandData(QString(), QStringLiteral("true"), false, false), text,
        std::move(results)));
    result->setGroup(group);
    return result;
}

// A manager whose reader-only fields a test can fill.
class TestManager : public FlashFileManager
{
public:
    using FlashFileManager::setBuildProperties;
    using FlashFileManager::setGroup;
    using FlashFileManager::setPath;
    using FlashFileManager::setPlatforms;
};

// A string parameter with the given options (option id -> value).
inline QSharedPointer<FlashParameter> stringParameter(const QString& key,
                                                      const std::map<QString, QString>& options)
{
    std::map<QString, FlashParameterValueString*> values;
    for (const auto& option : options) {
        values[option.first] = new FlashParameterValueString(option.first, option.second, QString());
    }
    return QSharedPointer<FlashParameter>(new FlashParameter(key, key + QStringLiteral(" name"), values));
}

typedef std::map<QString, QSharedPointer<FlashParameter>> ParameterMap;

inline ParameterMap parameterMap(const std::vector<QSharedPointer<FlashParameter>>& parameters)
{
    ParameterMap map;
    for (const auto& parameter : parameters) {
        map[parameter->getId()] = parameter;
    }
    return map;
}

inline QSharedPointer<FlashConfiguration>
configuration(const ParameterMap& parameters = {}, const std::map<QString, QString>& choices = {},
              const QString& id = QStringLiteral("conf"),
              FlashConfiguration::UnknownGroupBehavior behavior = FlashConfiguration::Disabled)
{
    return QSharedPointer<FlashConfiguration>(
        new FlashConfiguration(Mos, behavior, id, id + QStringLiteral(" name"), QString(), QString(),
                               QString(), false, parameters, choices));
}

// A connected flash device in the main OS on an IPv4 port, without scanner.
inline FlashDevice2Ptr device(const QString& serial = QStringLiteral("SER123"), DeviceState state = Mos,
                              const PortNumber& port = PortNumber(10, 0, 0, 7))
{
    DummyDevice data;
    data.platform = CorvaneAndroid;
    data.port = port;
    data.state = state;
    data.serial = serial;
    data.connected = true;
    return FlashDevice2Ptr(new FlashDevice2(data, nullptr));
}

// A line of a log handler: its level and message.
struct HandlerLine
{
    Logger::LogLevel level;
    QString text;
};

// Records the lines a log handler emits, from any thread.
class HandlerRecorder : public vqtest::RecordedLines<HandlerLine>
{
public:
    typedef HandlerLine Line;

    explicit HandlerRecorder(const LogHandler& handler)
    {
        recordHandler(handler, [](Logger::LogLevel level, const QString&, const QString& text) {
            return Line { level, text };
        });
    }

    int count(Logger::LogLevel level, const QString& text) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += (line.level == level && line.text == text) ? 1 : 0;
        }
        return n;
    }
    int countContaining(const QString& part) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += line.text.contains(part) ? 1 : 0;
        }
        return n;
    }
};

// A runner with a log handler that records its lines.
struct TestRun
{
    explicit TestRun(const QSharedPointer<FlashConfiguration>& config, const FlashDevice2Ptr& dev = device())
        : recorder(parent)
        , runner(new FlashRunner(nullptr, &parent, dev, config, {}))
    {
    }

    LogHandler parent;
    HandlerRecorder recorder;
    FlashRunnerPtr runner;
};

} // namespace flashfiletest
