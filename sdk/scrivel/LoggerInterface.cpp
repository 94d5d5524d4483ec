#include "LoggerInterface.h"

#include "LoggedObject.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char* levelTag(Logger::LogLevel level)
{
    switch (level) {
    case Logger::FATAL:
        return " FATAL  :";
    case Logger::ERROR:
        return " ERROR  :";
    case Logger::WARNING:
        return " WARNING:";
    case Logger::INFO:
        return " INFO   :";
    case Logger::DEBUG:
        return " DEBUG  :";
    case Logger::TRACE:
        return " TRACE  :";
    }
    return "";
}

} // namespace

// A record passes the gate only while the gate is open; closing it waits for
// the records that are under way on other threads.
class LoggerInterface::RecordGate
{
public:
    explicit RecordGate(LoggerInterface* sink)
        : m_sink(sink)
    {
    }

    // The sink, now counted as busy with one record on this thread; null
    // once the gate is closed.
    LoggerInterface* enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sink == nullptr) {
            return nullptr;
        }
        m_writers.push_back(std::this_thread::get_id());
        return m_sink;
    }

    // Whether records still pass. Taking the gate's lock here, before the
    // connection exists, also orders the gate's construction before every
    // record that will pass it.
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sink != nullptr;
    }

    void leave()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_writers.begin(), m_writers.end(), std::this_thread::get_id());
        if (it != m_writers.end()) {
            m_writers.erase(it);
        }
        m_idle.notify_all();
    }

    void close()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sink = nullptr;
        const std::thread::id self = std::this_thread::get_id();
        m_idle.wait(lock, [this, self] {
            return std::all_of(m_writers.begin(), m_writers.end(),
                               [self](const std::thread::id& writer) { return writer == self; });
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    LoggerInterface* m_sink;
    // One entry per record under way, naming the thread that writes it.
    std::vector<std::thread::id> m_writers;
};

LoggerInterface::LoggerInterface(QObject* parent)
    : QObject(parent)
    , m_gate(std::make_shared<RecordGate>(this))
{
}

LoggerInterface::~LoggerInterface()
{
    detachFromHandlers();
}

void LoggerInterface::detachFromHandlers()
{
    std::vector<std::pair<const LogHandler*, QMetaObject::Connection>> bindings;
    {
        std::lock_guard<std::mutex> lock(m_bindingsMutex);
        bindings.swap(m_bindings);
    }
    LogHandler::removeSinkEverywhere(this);
    for (const auto& binding : bindings) {
        QObject::disconnect(binding.second); // nothing when the handler is gone
    }
    m_gate->close();
}

void LoggerInterface::useLogFilterLevel(bool on)
{
    m_useFilterLevel = on;
    levelsTakenChanged();
}

void LoggerInterface::levelsTakenChanged()
{
    LogHandler::levelsChanged();
}

void LoggerInterface::setLogLevel(Logger::LogLevel level)
{
    m_logLevel = level;
}

Logger::LogLevel LoggerInterface::getLogLevel()
{
    return m_logLevel;
}

void LoggerInterface::bind(const LogHandler& handler)
{
    // The connection holds the gate, not the sink, and lives in the
    // handler's context: the toolkit does not guard a direct connection
    // against its receiver being destroyed on another thread while a record
    // travels. A record that another thread is emitting while this sink is
    // destroyed finds the gate closed, or holds the destruction up until it
    // is written.
    std::shared_ptr<RecordGate> gate = m_gate;
    if (!gate->isOpen()) {
        return; // the sink is being destroyed
    }
    const QMetaObject::Connection connection = connect(
        &handler, &LogHandler::newLog, &handler,
        [gate](Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
               QString p_sHandlerPrefix, QString p_sMessage) {
            LoggerInterface* sink = gate->enter();
            if (sink == nullptr) {
                return;
            }
            struct Leave
            {
                RecordGate& gate;
                ~Leave() { gate.leave(); }
            } leave { *gate };
            sink->log(p_eFilterLevel, p_eLevel, p_kDateTime, p_sHandlerPrefix, p_sMessage);
        },
        Qt::DirectConnection);
    std::lock_guard<std::mutex> lock(m_bindingsMutex);
    // Bindings of handlers destroyed since are gone already.
    m_bindings.erase(std::remove_if(m_bindings.begin(), m_bindings.end(),
                                    [](const auto& binding) { return !binding.second; }),
                     m_bindings.end());
    m_bindings.emplace_back(&handler, connection);
    LogHandler::addSink(handler, this);
}

void LoggerInterface::bind(const LoggedObject& object)
{
    bind(*object.getLogHandler());
}

void LoggerInterface::unbind(const LogHandler& handler)
{
    std::vector<QMetaObject::Connection> connections;
    {
        std::lock_guard<std::mutex> lock(m_bindingsMutex);
        for (auto it = m_bindings.begin(); it != m_bindings.end();) {
            if (it->first == &handler) {
                connections.push_back(it->second);
                LogHandler::removeSink(handler, this);
                it = m_bindings.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const QMetaObject::Connection& connection : connections) {
        QObject::disconnect(connection);
    }
    disconnect(&handler, nullptr, this, nullptr);
}

void LoggerInterface::unbind(const LoggedObject& object)
{
    unbind(*object.getLogHandler());
}

bool LoggerInterface::takesRecord(Logger::LogLevel filterLevel, Logger::LogLevel level) const
{
    if (m_useFilterLevel && static_cast<int>(level) > static_cast<int>(filterLevel)) {
        return false;
    }
    return acceptsLevel(level);
}

bool LoggerInterface::acceptsLevel(Logger::LogLevel) const
{
    return true;
}

QString LoggerInterface::formatHeader(Logger::LogLevel level, const QDateTime& dateTime,
                                      const QString& prefix)
{
    QString header = dateTime.toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz"));
    header += QLatin1String(levelTag(level));
    if (!prefix.isEmpty()) {
        header += QLatin1String(" [") + prefix + QLatin1Char(']');
    }
    return header;
}

void LoggerInterface::log(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                          QString p_sHandlerPrefix, QString p_sMessage)
{
    if (m_useFilterLevel && static_cast<int>(p_eLevel) > static_cast<int>(p_eFilterLevel)) {
        return;
    }
    const QString header = formatHeader(p_eLevel, p_kDateTime, p_sHandlerPrefix);
    write(p_eLevel, p_kDateTime, header, p_sHandlerPrefix, p_sMessage);
}
