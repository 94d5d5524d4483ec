// Helpers of the tests of whole flashes: a command kind that waits through
// the runner and answers a fixed code with a chosen kind, configurations made
// of such commands, a temporary-file parameter, a recorder of the signals of
// a run or a manager, and a fixed or stepping clock.
#pragma once

#include <FMConst.h>
#include <FlashClock.h>
#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashDevice2.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <FlashParameterValueTemporaryFile.h>
#include <FlashRunner.h>

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace enginetest {

// A command of a given kind that sleeps through the runner (so a cancel ends
// it), runs an optional action, then answers its code.
class WaitingFlashCommand : public FlashCommand
{
public:
    WaitingFlashCommand(FlashTypes::CommandType type, int code, unsigned long long sleepMs,
                        std::function<void(const SharedPointer<FlashRunner>&)> action = {})
        : FlashCommand(new FlashCommandData(QString(), QStringLiteral("true"), false, false))
        , m_type(type)
        , m_code(code)
        , m_sleepMs(sleepMs)
        , m_action(std::move(action))
    {
    }

    QString getLogCommand(const SharedPointer<FlashRunner>&) const override { return QString(); }
    QString getLogCommand(const FlashConfiguration&) const override { return QString(); }
    FlashTypes::CommandType getType() const override { return m_type; }
    bool isMandatory() const override { return true; }
    // The largest unsigned value, so the command sets no finite time limit.
    unsigned long long getTimeout() const override { return ~0ULL; }
    JsonObject toJson() const override { return getJsonBase(); }
    QString getToolId() const override { return QStringLiteral("waiting"); }
    QString getToolParameters() const override { return QString(); }
    // The clone shares the same action, along with anything that action captures.
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new WaitingFlashCommand(m_type, m_code, m_sleepMs, m_action));
    }
    // Sleeps only when a sleep is set. If the sleep reports Cancelled, it returns PerformCancelled
    // without running the action. Otherwise it runs the action, then returns the fixed code.
    int performCommand(const SharedPointer<FlashRunner>& runner, const SharedPointer<FlashDevice2>&,
                       unsigned long long, QString&) const override
    {
        if (m_sleepMs > 0) {
            const int slept = runner->sleep(m_sleepMs);
            if (slept == FlashRunner::Cancelled) {
                return PerformCancelled;
            }
        }
        if (m_action) {
            m_action(runner);
        }
        return m_code;
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override { return getJsonEditorInterfaceTemplate(); }

private:
    FlashTypes::CommandType m_type;
    int m_code;
    unsigned long long m_sleepMs;
    std::function<void(const SharedPointer<FlashRunner>&)> m_action;
};

// A flash file whose platform list a test sets.
class PlatformFile : public FlashFileManager
{
public:
    using FlashFileManager::setPlatforms;
};

// The parameter has one option, "only", a temporary file named "t.bin".
inline QSharedPointer<FlashParameter> temporaryFileParameter(const QString& key)
{
    std::map<QString, FlashParameterValueTemporaryFile*> options;
    options[QStringLiteral("only")]
        = new FlashParameterValueTemporaryFile(QStringLiteral("only"), QStringLiteral("t.bin"), QString());
    return QSharedPointer<FlashParameter>(new FlashParameter(key, key, options));
}

// The configuration has a "tmp" parameter only when temporaryFile is set. Commands are appended in
// the order given.
inline QSharedPointer<FlashConfiguration>
makeConfiguration(DeviceState start, const std::vector<QSharedPointer<FlashCommand>>& commands,
                  bool temporaryFile = false)
{
    std::map<QString, QSharedPointer<FlashParameter>> parameters;
    if (temporaryFile) {
        parameters[QStringLiteral("tmp")] = temporaryFileParameter(QStringLiteral("tmp"));
    }
    QSharedPointer<FlashConfiguration> configuration(new FlashConfiguration(
        start, FlashConfiguration::Enabled, QStringLiteral("conf"), QStringLiteral("conf"), QString(),
        QString(), QString(), false, parameters, {}));
    for (const auto& command : commands) {
        configuration->appendCommand(command);
    }
    return configuration;
}

inline QSharedPointer<FlashCommand>
waiting(FlashTypes::CommandType type, int code, unsigned long long sleepMs = 0,
        std::function<void(const SharedPointer<FlashRunner>&)> action = {})
{
    return QSharedPointer<FlashCommand>(new WaitingFlashCommand(type, code, sleepMs, std::move(action)));
}

// Records signals as texts ("started", "progress 0/0", "info <text>",
// "finished 1/16"), from any thread.
class SignalLog
{
public:
    void add(const QString& entry)
    {
        QMutexLocker locker(&m_mutex);
        m_entries << entry;
    }
    QStringList entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }
    // Counts entries starting with prefix in a copy taken under the lock. Entries "progress 0/0"
    // and "progress 1/2" give count("progress") == 2.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& entry : entries()) {
            n += entry.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_entries.clear();
    }

    // Connects the five device signals of a run or a manager directly.
    template <class Source, class Started, class Finished, class Progress, class Info>
    void watch(Source* source, Started started, Finished finished, Progress progress, Info info)
    {
        // Each direct connection runs its lambda on the emitting thread, hence the mutex in add.
        // With source as the context, the connections go when source does.
        QObject::connect(
            source, started, source, [this](FlashDevice2Ptr) { add(QStringLiteral("started")); },
            Qt::DirectConnection);
        QObject::connect(
            source, finished, source,
            [this](FlashDevice2Ptr, FlashTypes::FlashStatus status, FlashTypes::CommandType type) {
                // Status and command type are written as their numbers, as in "finished 1/16".
                add(QStringLiteral("finished %1/%2").arg(int(status)).arg(int(type)));
            },
            Qt::DirectConnection);
        QObject::connect(
            source, progress, source,
            [this](FlashDevice2Ptr, uint64_t done, uint64_t total) {
                add(QStringLiteral("progress %1/%2").arg(qulonglong(done)).arg(qulonglong(total)));
            },
            Qt::DirectConnection);
        QObject::connect(
            source, info, source,
            [this](FlashDevice2Ptr, QString text) { add(QStringLiteral("info ") + text); },
            Qt::DirectConnection);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_entries;
};

// Installs a clock for one test: fixed, or moved on by the test.
class TestClock
{
public:
    explicit TestClock(const QDateTime& start)
        : m_msecs(start.toMSecsSinceEpoch())
    {
        // The clock reads m_msecs on each call. The value is atomic because a run may read it on
        // another thread while the test advances it.
        FlashClock::setFunction([this] { return QDateTime::fromMSecsSinceEpoch(m_msecs.load()); });
    }
    // Puts back an empty function when the test ends.
    ~TestClock() { FlashClock::setFunction({}); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Moves the time that later reads see: a clock started at T gives T plus 1.5 s after
    // advance(1500).
    void advance(qint64 ms) { m_msecs += ms; }

private:
    std::atomic<qint64> m_msecs;
};

// The result-log settings of one test, restored afterwards.
class ResultLogSettings
{
public:
    // Saves the five result-log globals, then sets logging on, append off, the given folder and
    // the default file name pattern and content.
    explicit ResultLogSettings(const QString& folder)
        : m_enabled(FMConst::flashLogResultEnabled_)
        , m_append(FMConst::flashLogResultAppend_)
        , m_folder(FMConst::logDirectory_)
        , m_pattern(FMConst::flashLogResultFileNamePattern_)
        , m_content(FMConst::flashLogResultContent_)
    {
        FMConst::flashLogResultEnabled_ = true;
        FMConst::flashLogResultAppend_ = false;
        FMConst::logDirectory_ = folder;
        FMConst::flashLogResultFileNamePattern_ = FMConst::defaultFlashLogResultFileNamePattern;
        FMConst::flashLogResultContent_ = FMConst::defaultFlashLogResultContent;
    }
    // Writes back the values saved at construction.
    ~ResultLogSettings()
    {
        FMConst::flashLogResultEnabled_ = m_enabled;
        FMConst::flashLogResultAppend_ = m_append;
        FMConst::logDirectory_ = m_folder;
        FMConst::flashLogResultFileNamePattern_ = m_pattern;
        FMConst::flashLogResultContent_ = m_content;
    }

private:
    bool m_enabled;
    bool m_append;
    QString m_folder;
    QString m_pattern;
    QString m_content;
};

} // namespace enginetest
