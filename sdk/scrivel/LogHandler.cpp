#include "LogHandler.h"

#include "LoggedObject.h"
#include "LoggerInterface.h"

#include <QDebug>
#include <QHash>
#include <QMetaMethod>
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

// Counts the changes that can alter which levels a handler's records are
// written at; a handler's kept levels are valid while the count has not moved.
// Starts above 0, so that a handler that never computed its levels does.
std::atomic<quint64>& levelChanges()
{
    static std::atomic<quint64> changes { 1 };
    return changes;
}

// The kept levels: the written levels in the low bits, the count of changes
// above them.
const int kLevelBits = 8;

bool isKnownLevel(int level)
{
    return level >= Logger::FATAL && level <= Logger::TRACE;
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
    levelsChanged();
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
    levelsChanged();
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
    emit newLog(m_filterLevel.load(), level, QDateTime::currentDateTime(), getPrefix(), p_sMessage);
}

void LogHandler::logMessage(Logger::LogLevel level, QString p_sLogPrefix, QString p_sMessage) const
{
    if (!isLoggable(level)) {
        return;
    }
    emit newLog(m_filterLevel.load(), level, QDateTime::currentDateTime(), p_sLogPrefix, p_sMessage);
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
        levelsChanged();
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
        levelsChanged();
    }
    QObject::disconnect(const_cast<LogHandler*>(&other), nullptr, const_cast<LogHandler*>(this), nullptr);
}

void LogHandler::unbind(const LoggedObject& other) const
{
    unbind(*other.getLogHandler());
}

bool LogHandler::isLoggable(Logger::LogLevel level) const
{
    return takesLevel(static_cast<int>(level));
}

bool LogHandler::takesLevel(int level) const
{
    // A level outside the known ones is rare: asked of the sinks each time.
    if (!isKnownLevel(level)) {
        std::lock_guard<std::mutex> lock(bindingMutex());
        return levelsWritten(&level, 1) != 0;
    }
    quint64 kept = m_keptLevels.load(std::memory_order_acquire);
    if ((kept >> kLevelBits) != levelChanges().load(std::memory_order_acquire)) {
        static const int kKnown[]
            = { Logger::FATAL, Logger::ERROR, Logger::WARNING, Logger::INFO, Logger::DEBUG, Logger::TRACE };
        std::lock_guard<std::mutex> lock(bindingMutex());
        // The count is read before the walk: a change made during the walk
        // leaves the kept levels out of date, to be renewed again.
        const quint64 changes = levelChanges().load(std::memory_order_acquire);
        kept = (changes << kLevelBits) | levelsWritten(kKnown, 6);
        m_keptLevels.store(kept, std::memory_order_release);
    }
    return (kept & (quint64(1) << level)) != 0;
}

unsigned LogHandler::levelsWritten(const int* levels, int count) const
{
    const unsigned every = (1u << count) - 1;
    const auto& graph = receiversOf();
    const auto& sinks = sinksOf();
    unsigned written = 0;
    // Each handler the record would pass, with the largest filter level it
    // can arrive with on any way there: a handler reached again with a
    // larger one is walked again.
    QHash<const LogHandler*, int> widest;
    QList<QPair<const LogHandler*, Logger::LogLevel>> pending { qMakePair(this, m_filterLevel.load()) };
    while (!pending.isEmpty() && written != every) {
        const auto current = pending.takeLast();
        const LogHandler* handler = current.first;
        const Logger::LogLevel filter = current.second;
        const auto seen = widest.constFind(handler);
        if (seen != widest.constEnd() && seen.value() >= static_cast<int>(filter)) {
            continue;
        }
        widest.insert(handler, static_cast<int>(filter));
        const QSet<const LogHandler*> forwarders = graph.value(handler);
        const QList<const LoggerInterface*> bound = sinks.value(handler);
        // A receiver that is neither a bound handler nor a bound sink (a
        // test's recorder, a spy) takes every record.
        const int receivers = handler->receivers(
            SIGNAL(newLog(Logger::LogLevel, Logger::LogLevel, QDateTime, QString, QString)));
        if (receivers > forwarders.size() + bound.size()) {
            return every;
        }
        for (const LoggerInterface* sink : bound) {
            for (int i = 0; i < count; ++i) {
                if (sink->takesRecord(filter, static_cast<Logger::LogLevel>(levels[i]))) {
                    written |= 1u << i;
                }
            }
        }
        for (const LogHandler* forwarder : forwarders) {
            const Logger::LogLevel own = forwarder->m_filterLevel.load();
            pending.append(
                qMakePair(forwarder, static_cast<int>(own) < static_cast<int>(filter) ? own : filter));
        }
    }
    return written;
}

void LogHandler::levelsChanged()
{
    levelChanges().fetch_add(1, std::memory_order_acq_rel);
}

void LogHandler::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&LogHandler::newLog)) {
        levelsChanged();
    }
}

void LogHandler::disconnectNotify(const QMetaMethod& signal)
{
    // An invalid method: every connection of the handler went at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&LogHandler::newLog)) {
        levelsChanged();
    }
}

void LogHandler::addSink(const LogHandler& handler, const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    sinksOf()[&handler].append(sink);
    levelsChanged();
}

void LogHandler::removeSink(const LogHandler& handler, const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    auto it = sinksOf().find(&handler);
    if (it != sinksOf().end()) {
        it.value().removeAll(sink);
    }
    levelsChanged();
}

void LogHandler::removeSinkEverywhere(const LoggerInterface* sink)
{
    std::lock_guard<std::mutex> lock(bindingMutex());
    for (auto it = sinksOf().begin(); it != sinksOf().end(); ++it) {
        it.value().removeAll(sink);
    }
    levelsChanged();
}

void LogHandler::forwardLog(Logger::LogLevel p_eFilterLevel, Logger::LogLevel p_eLevel, QDateTime p_kDateTime,
                            QString p_sPrefixMessage, QString p_sMessage) const
{
    const QString prefix = p_sPrefixMessage.isNull() ? getPrefix() : p_sPrefixMessage;
    const Logger::LogLevel own = m_filterLevel.load();
    const Logger::LogLevel filterLevel
        = static_cast<int>(p_eFilterLevel) < static_cast<int>(own) ? p_eFilterLevel : own;
    emit newLog(filterLevel, p_eLevel, p_kDateTime, prefix, p_sMessage);
}
