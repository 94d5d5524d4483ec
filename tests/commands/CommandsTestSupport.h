// Helpers of the command tests: the command kinds registered once per test
// process, recorders of the message log and of a runner's log, a run with
// its own external-tool registry, devices on USB and network ports, and
// command entries built from JSON text.
#pragma once

#include <CommandRegistration.h>
#include <ExternalToolManager.h>
#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashDevice2.h>
#include <FlashRunner.h>
#include <FlashVersion.h>
#include <JsonObject.h>
#include <LogHandler.h>
#include <MessageHandler.h>

#include <DummyDevice.h>
#include <RecordedLines.h>
#include <TestUtils.h>

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace commandstest {

// Registers the command kinds before the first test, as the mains do.
class CommandsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { CommandRegistration::initFactories(); }
};

struct Line
{
    int level;
    QString text;
};

inline std::string describe(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines) {
        text += std::to_string(line.level) + " " + line.text.toStdString() + "\n";
    }
    return text;
}

// The lines of the process-wide message log while it lives.
class MessageRecorder : public vqtest::RecordedLines<Line>
{
public:
    MessageRecorder()
    {
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, QString, QString text) {
                add({ int(level), text });
            },
            Qt::DirectConnection);
    }

    bool has(int level, const QString& text) const
    {
        for (const Line& line : lines()) {
            if (line.level == level && line.text == text) {
                return true;
            }
        }
        return false;
    }
};

// The lines a log handler emits, from any thread.
class HandlerRecorder : public vqtest::RecordedLines<Line>
{
public:
    explicit HandlerRecorder(const LogHandler& handler)
    {
        recordHandler(handler, [](Logger::LogLevel level, const QString&, const QString& text) {
            return Line { int(level), text };
        });
    }

    int count(int level, const QString& text) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += (line.level == level && line.text == text) ? 1 : 0;
        }
        return n;
    }
    int countStartingWith(int level, const QString& head) const
    {
        int n = 0;
        for (const Line& line : lines()) {
            n += (line.level == level && line.text.startsWith(head)) ? 1 : 0;
        }
        return n;
    }
    std::vector<QString> texts(int level) const
    {
        std::vector<QString> result;
        for (const Line& line : lines()) {
            if (line.level == level) {
                result.push_back(line.text);
            }
        }
        return result;
    }
};

// A USB port (bus 1, port 2) and a network port.
inline PortNumber usbPort()
{
    return PortNumber((1ull << 56) | (2ull << 8) | 1ull, PortNumber::Usb20);
}
inline PortNumber networkPort()
{
    return PortNumber(10, 0, 0, 7);
}

// A connected flash device without scanner.
inline FlashDevice2Ptr device(const QString& serial, DeviceState state, const PortNumber& port = usbPort(),
                              FlashDevice2::FlashState flashState = FlashDevice2::Flashing)
{
    DummyDevice data;
    data.platform = CorvaneAndroid;
    data.port = port;
    data.state = state;
    data.serial = serial;
    data.connected = true;
    FlashDevice2Ptr result(new FlashDevice2(data, nullptr));
    result->setFlashState(flashState);
    return result;
}

// A fake tool of tests/fixtures/tools.
inline QString tool(const QString& name)
{
    return vqtest::fixture(QStringLiteral("tools/") + name);
}

// A run with its own external-tool registry, handed to the runner as the
// "external-tools" API data, and a recorder of the runner's log.
struct TestRun
{
    explicit TestRun(const FlashDevice2Ptr& dev = FlashDevice2Ptr(),
                     const QSharedPointer<FlashConfiguration>& config = QSharedPointer<FlashConfiguration>())
        : tools(vqtest::binDir())
        , recorder(parent)
    {
        FlashRunner::ApiDataMap api;
        api.insert({ QStringLiteral("external-tools"), &tools });
        runner.reset(new FlashRunner(nullptr, &parent, dev, config, api));
    }
    ~TestRun() { runner.reset(); }

    ExternalToolManager tools;
    LogHandler parent;
    HandlerRecorder recorder;
    FlashRunnerPtr runner;
};

// A command entry from JSON text.
inline JsonObject entry(const char* json)
{
    JsonObject object;
    EXPECT_TRUE(object.loadMemory(QByteArray(json))) << json;
    return object;
}

inline FlashVersion v3()
{
    return FlashVersion(QStringLiteral("3.0"));
}

// A command through the registry, from JSON text of a 3.0 file.
inline QSharedPointer<FlashCommand> command(const char* json)
{
    return FlashCommand::getCommandFromJson(v3(), entry(json));
}

} // namespace commandstest
