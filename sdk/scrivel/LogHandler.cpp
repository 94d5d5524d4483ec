#include "LogHandler.h"

#include "LoggedObject.h"
#include "LoggerInterface.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <mutex>

namespace {

// Registers the level so it can travel in queued signals of the programs.
const int cs_iRegisterLOGLEVEL = qRegisterMetaType<Logger::LogLevel>("Logger::LogLevel");

// The binding graph, kept only to refuse bindings that would form a cycle:
// for each handler, the handlers that forward its records. Logging itself
// never touches it.
//
// Every handler's destructor uses the graph and its mutex, also the
// destructors of handlers in static storage that run after main() returns.
// Both are therefore made on first use and never destroyed: a handler made
// before the first bind would otherwise outlive them.
std::mutex& bindingMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

QHash<const LogHandler*, QSet<const LogHandler*>>& receiversOf()
{
    static auto* const graph = new QHash<const LogHandler*, QSet<const LogHandler*>>;
    return *graph;
}

// The sinks bound to each handler, one entry per binding; guarded by the
// binding mutex like the graph.
QHash<const LogHandler*, QList<const LoggerInterface*>>& sinksOf()
{
    static auto* const sinks = new QHash<const LogHandler*, QList<const LoggerInterface*>>;
    return *sinks;
}

} // namespace

LogHandler::LogHandler()
{
    Q_UNUSED(cs_iRegisterLOGLEVEL);
}

LogHandler::LogHandler(const QString& name, const QString& prefix)
    : m_prefix(prefix)
    , m_name(name)
{
}

LogHandler::LogHandler(Logger::LogLevel filterLevel, const QString& name, const QString& prefix)
    : m_prefix(prefix)
    , m_filterLevel(filterLevel)
{
    setName(name);
}

LogHandler::~LogHandler()
{
    qDebug() << "destructor LogHandler" << getName() << "...";
    qDebug() << "destructor LogHandler" << getName() << "OK";
    std::unique_lock<std::mutex> lock(bindingMutex());
    auto& graph = receiversOf();
    graph.remove(this);
    for (auto it = graph.begin(); it != graph.end(); ++it) {
        it.value().remove(this);
    }
    sinksOf().remove(this);
}

void LogHandler::setName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_name = name;
    setObjectName(name);
}

QString LogHandler::getName() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_name;
}

void LogHandler::setPrefix(const QString& prefix)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_prefix = prefix;
}

QString LogHandler::getPrefix() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_prefix;
}

void LogHandler::setFilterLevel(Logger::LogLevel level)
{
    m_filterLevel = level;
}

Logger::LogLevel LogHandler::getFilterLevel() const
{
    return m_filterLevel;
}

// A record that nothing would write is not made: no time stamp (a time-zone
// lookup), no prefix, no signal.
void LogHandler::logMessage(Logger::LogLevel level, QString p_sMessage) const
{
    if (!isLoggable(level)) {
        return;
    }
    emit newLog(m_filterLevel, level, QDateTime::currentDateTime(), getPrefix(), p_sMessage);
}

void LogHandler::logMessage(Logger::LogLevel level, QString p_sLogPrefix, QString p_sMessage) const
{
    if (!isLoggable(level)) {
        return;
    }
    emit newLog(m_filterLevel, level, QDateTime::currentDateTime(), p_sLogPrefix, p_sMessage);
}

void LogHandler::logMessage(Logger::LogLevel level, const char* message) const
{
    if (!isLoggable(level)) {
        return;
    }
    logMessage(level, QString::fromLatin1(message));
}

void LogHandler::logMessage(Logger::LogLevel level, const std::string& message) const
{
    if (!isLoggable(level)) {
        return;
    }
    logMessage(level, QString::fromLatin1(message.data(), int(message.size())));
}

void LogHandler::logMessage(Logger::LogLevel level, const std::string& prefix,
                            const std::string& message) const
{
    if (!isLoggable(level)) {
        return;
    }
    logMessage(level, QString::fromLatin1(prefix.data(), int(prefix.size())),
               QString::fromLatin1(message.data(), int(message.size())));
}

void LogHandler::logMessage(Logger::LogLevel level, const char* prefix, const char* message) const
{
    if (!isLoggable(level)) {
        return;
    }
    logMessage(level, QString::fromLatin1(prefix), QString::fromLatin1(message));
}

bool LogHandler::forwardsTo(const LogHandler* target) const
{
    // Depth-first walk along the direction records travel; the caller holds
    // the binding mutex.
    const auto& graph = receiversOf();
    QSet<const LogHandler*> seen;
    QList<const LogHandler*> pending { this };
    while (!pending.isEmpty()) {
        const LogHandler* current = pending.takeLast();
        if (current == target) {
            return true;
        }
        if (seen.contains(current)) {
            continue;
        }
        seen.insert(current);
        const auto receivers = graph.value(current);
        for (const LogHandler* receiver : receivers) {
            pending.append(receiver);
        }
    }
    return false;
}

void LogHandler::bind(const LogHandler& other) const
{
    auto* self = const_cast<LogHandler*>(this);
    auto* source = const_cast<LogHandler*>(&other);
    {
        std::unique_lock<std::mutex> lock(bindingMutex());
        // Records of `other` would come back to it when this handler already
        // forwards, directly or through others, into `other`.
        if (this->forwardsTo(&other)) {
            lock.unlock();
            logMessage(
                Logger::WARNING,
                QStringLiteral("Refused to bind log handler \"%1\" to \"%2\": the binding would form a cycle")
                    .arg(other.getName(), getName()));
            return;
        }
        receiversOf()[&other].insert(this);
    }
    QObject::disconnect(source, nullptr, self, nullptr);
    QObject::connect(source, &LogHandler::newLog, self, &LogHandler::forwardLog, Qt::DirectConnection);
}

void LogHandler::bind(const LoggedObject& other) const
{
    bind(*other.getLogHandler());
}

void LogHandler::unbind(const LogHandler& other) const
{
    {
        std::unique_lock<std::mutex> lock(bindingMutex());
        auto it = receiversOf().find(&other);
        if (it != receiversOf().end()) {
            it.value().remove(this);
        }
    }
    QObject::disconnect(const_cast<LogHandler*>(&other), nullptr, const_cast<LogHandler*>(this), nullptr);
}

void LogHandler::unbind(const LoggedObject& other) const
{
    unbind(*other.getLogHandler());
}

bool LogHandler::isLoggable(Logger::LogLevel level) const
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    const auto& graph = receiversOf();
    const auto& sinks = sinksOf();
    // Each handler the record would pass, with the smallest filter level met
    // on the way there.
    QList<QPair<const LogHandler*, Logger::LogLevel>> pending { qMakePair(this, m_filterLevel) };
    QSet<const LogHandler*> seen;
    while (!pending.isEmpty()) {
        const auto current = pending.takeLast();
        const LogHandler* handler = current.first;
        const Logger::LogLevel filter = current.second;
        if (seen.contains(handler)) {
            continue;
        }
        seen.insert(handler);
        const QSet<const LogHandler*> forwarders = graph.value(handler);
        const QList<const LoggerInterface*> bound = sinks.value(handler);
        // A receiver that is neither a bound handler nor a bound sink (a
        // test's recorder, a spy) takes every record.
        const int receivers = handler->receivers(
            SIGNAL(newLog(Logger::LogLevel, Logger::LogLevel, QDateTime, QString, QString)));
        if (receivers > forwarders.size() + bound.size()) {
            return true;
        }
        for (const LoggerInterface* sink : bound) {
            if (sink->takesRecord(filter, level)) {
                return true;
            }
        }
        for (const LogHandler* forwarder : forwarders) {
            const Logger::LogLevel own = forwarder->m_filterLevel;
            pending.append(
                qMakePair(forwarder, static_cast<int>(own) < static_cast<int>(filter) ? own : filter));
        }
    }
    return false;
}

void LogHandler::addSink(const LogHandler& handler, const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    sinksOf()[&handler].append(sink);
}

void LogHandler::removeSink(const LogHandler& handler, const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    auto it = sinksOf().find(&handler);
    if (it != sinksOf().end()) {
        it.value().removeAll(sink);
    }
}

void LogHandler::removeSinkEverywhere(const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    for (auto it = sinksOf().begin(); it != sinksOf().end(); ++it) {
        it.value().removeAll(sink);
    }
}

void LogHandler::forwardLog(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                            QString p_sPrefixMessage, QString p_sMessage) const
{
    const QString prefix = p_sPrefixMessage.isNull() ? getPrefix() : p_sPrefixMessage;
    const Logger::LogLevel filterLevel
        = static_cast<int>(p_eFilterLevel) < static_cast<int>(m_filterLevel) ? p_eFilterLevel : m_filterLevel;
    emit newLog(filterLevel, p_eLevel, p_kDateTime, prefix, p_sMessage);
}
