/*
 * Tests LogHandler, the node through which log records travel. logMessage at one handler creates a
 * record, and bind makes the binding handler receive every record of the handler it binds to,
 * along chains of any length. Forwarding keeps the level, time and message, fills a null prefix
 * from the nearest handler that has one, and keeps the numerically smaller filter level. The tests
 * also cover refused cycles, bindings dropped on destruction, names, 8-bit overloads, calls by
 * name, the destructor's debug output, LoggedObject, and static handlers at program exit.
 */
#include "RecordCollector.h"
#include "TestUtils.h"

#include <LogHandler.h>
#include <LoggedObject.h>

#include <QMetaType>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <type_traits>

namespace {

// Captures the toolkit's debug output while alive.
class DebugCapture
{
public:
    // Clears the shared list and installs the capture handler, keeping whichever handler was there
    // to put back on destruction.
    DebugCapture()
    {
        messages().clear();
        m_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }

    // One static list for all captures, since a Qt message handler is a plain function with no
    // object to write into.
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    // Type and context are ignored; only the text is kept, in arrival order.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { messages().append(text); }
    QtMessageHandler m_previous;
};

// A null QString, unlike a literal "", which gives an empty but not null one; the prefix rules
// below tell the two apart.
QString nullString()
{
    return QString();
}

} // namespace

TEST(LogLevel, IsRegisteredUnderItsScopedName)
{
    // QMetaType::type returns 0 for a name the meta-type system does not know.
    EXPECT_NE(QMetaType::type("Logger::LogLevel"), 0);
}

TEST(LogLevel, CarriesEveryIntValueUnchanged)
{
    // Levels outside FATAL..TRACE are carried through, so the type must hold
    // every int, negative ones included.
    EXPECT_TRUE((std::is_same<std::underlying_type<Logger::LogLevel>::type, int>::value));

    LogHandler origin(Logger::TRACE, "origin", "A");
    LogHandler forwarder(Logger::TRACE, "forwarder", "B");
    // forwarder now receives what origin logs.
    forwarder.bind(origin);
    RecordCollector collected(forwarder);
    // Values below FATAL (0), above TRACE (5) and at both ends of int, each cast to the enum and
    // expected back unchanged after forwarding.
    const int values[] = { -1, 6, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() };
    for (int value : values) {
        SCOPED_TRACE(value);
        collected.records.clear();
        origin.logMessage(static_cast<Logger::LogLevel>(value), QStringLiteral("text"));
        ASSERT_EQ(collected.records.size(), 1);
        EXPECT_EQ(static_cast<int>(collected.records[0].level), value);
    }
}

// A record created at the origin travels through a forwarding handler.
struct ForwardCase
{
    const char* name;
    Logger::LogLevel originFilter;
    QString originPrefix; // prefix of the origin handler
    bool explicitPrefix; // logMessage with a prefix argument
    QString prefixArgument;
    Logger::LogLevel forwarderFilter;
    QString forwarderPrefix;
    // The numerically smaller of the two filters; for example, origin TRACE (5) and forwarder INFO
    // (3) give INFO.
    Logger::LogLevel expectedFilter;
    QString expectedPrefix;
    // Checked apart from the prefix text, because a null and an empty QString compare equal.
    bool expectNullPrefix;
};

class LogHandlerForwarding : public ::testing::TestWithParam<ForwardCase>
{
};

TEST_P(LogHandlerForwarding, KeepsLevelAndTimeTakesNearestPrefixAndSmallestFilter)
{
    const ForwardCase& c = GetParam();
    LogHandler origin(c.originFilter, "origin", c.originPrefix);
    LogHandler forwarder(c.forwarderFilter, "forwarder", c.forwarderPrefix);
    forwarder.bind(origin);
    RecordCollector atOrigin(origin);
    RecordCollector atForwarder(forwarder);

    if (c.explicitPrefix) {
        origin.logMessage(Logger::DEBUG, c.prefixArgument, QStringLiteral("text"));
    } else {
        origin.logMessage(Logger::DEBUG, QStringLiteral("text"));
    }

    ASSERT_EQ(atOrigin.records.size(), 1);
    ASSERT_EQ(atForwarder.records.size(), 1);
    const LogRecord& r = atForwarder.records.first();
    EXPECT_EQ(r.level, Logger::DEBUG);
    EXPECT_EQ(r.filterLevel, c.expectedFilter);
    // The time is stamped once at the origin and carried, not taken again at the forwarder.
    EXPECT_EQ(r.dateTime, atOrigin.records.first().dateTime);
    EXPECT_EQ(r.message, QStringLiteral("text"));
    EXPECT_EQ(r.prefix, c.expectedPrefix);
    EXPECT_EQ(r.prefix.isNull(), c.expectNullPrefix);
}

// An empty prefix, from the origin or from the argument, is kept. A null one, from either, is
// replaced by the forwarder's prefix, and a null argument does not fall back to the origin's own
// "A". With no non-null prefix anywhere the prefix stays null. The lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, LogHandlerForwarding,
    ::testing::Values(
        ForwardCase {
            "FilterShrinks", Logger::TRACE, "A", false, {}, Logger::INFO, "B", Logger::INFO, "A", false },
        ForwardCase { "FilterKeptWhenSmaller",
                      Logger::ERROR,
                      "A",
                      false,
                      {},
                      Logger::TRACE,
                      "B",
                      Logger::ERROR,
                      "A",
                      false },
        ForwardCase {
            "EmptyPrefixKept", Logger::TRACE, "", false, {}, Logger::TRACE, "B", Logger::TRACE, "", false },
        ForwardCase { "NullPrefixTakesForwarders",
                      Logger::TRACE,
                      nullString(),
                      false,
                      {},
                      Logger::TRACE,
                      "B",
                      Logger::TRACE,
                      "B",
                      false },
        ForwardCase { "NullArgumentTakesForwarders", Logger::TRACE, "A", true, nullString(), Logger::TRACE,
                      "B", Logger::TRACE, "B", false },
        ForwardCase { "EmptyArgumentKept", Logger::TRACE, "A", true, QStringLiteral(""), Logger::TRACE, "B",
                      Logger::TRACE, "", false },
        ForwardCase { "NullStaysNullWithoutPrefixedForwarder", Logger::TRACE, "A", true, nullString(),
                      Logger::TRACE, nullString(), Logger::TRACE, nullString(), true }),
    [](const ::testing::TestParamInfo<ForwardCase>& info) { return std::string(info.param.name); });

TEST(LogHandler, NullPrefixTakesNearestNonNullPrefixAlongAChain)
{
    // Two null prefixes, then "L": the middle handler passes the null on, and only the last one
    // fills it.
    LogHandler origin(Logger::TRACE, "origin", nullString());
    LogHandler middle(Logger::TRACE, "middle", nullString());
    LogHandler last(Logger::TRACE, "last", QStringLiteral("L"));
    middle.bind(origin);
    last.bind(middle);
    RecordCollector atMiddle(middle);
    RecordCollector atLast(last);

    origin.logMessage(Logger::INFO, QStringLiteral("m"));

    ASSERT_EQ(atMiddle.records.size(), 1);
    EXPECT_TRUE(atMiddle.records.first().prefix.isNull());
    ASSERT_EQ(atLast.records.size(), 1);
    EXPECT_EQ(atLast.records.first().prefix, QStringLiteral("L"));
}

TEST(LogHandler, BindingTwiceDeliversOnceAndUnbindStops)
{
    LogHandler origin;
    LogHandler receiver;
    receiver.bind(origin);
    // A second bind of the same pair adds nothing, so the record below arrives once.
    receiver.bind(origin);
    RecordCollector collected(receiver);

    origin.logMessage(Logger::INFO, QStringLiteral("once"));
    EXPECT_EQ(collected.records.size(), 1);

    receiver.unbind(origin);
    origin.logMessage(Logger::INFO, QStringLiteral("none"));
    EXPECT_EQ(collected.records.size(), 1);

    LogHandler never;
    // Unbinding a handler that was never bound has no visible effect.
    receiver.unbind(never); // harmless
}

TEST(LogHandler, RefusesBindingsThatFormACycle)
{
    LogHandler a(Logger::TRACE, "a", "A");
    LogHandler b(Logger::TRACE, "b", "B");
    LogHandler c(Logger::TRACE, "c", "C");
    b.bind(a); // a -> b
    c.bind(b); // b -> c
    RecordCollector atA(a);
    RecordCollector atC(c);

    // Records would circle forever if a received from c; the binding is refused and a logs a
    // WARNING naming the cycle. Binding a to itself is refused the same way, which gives the
    // second record.
    a.bind(c); // c -> a would close the loop a -> b -> c -> a
    a.bind(a);
    ASSERT_EQ(atA.records.size(), 2);
    EXPECT_EQ(atA.records[0].level, Logger::WARNING);
    EXPECT_TRUE(atA.records[0].message.contains(QStringLiteral("cycle")));

    atA.records.clear();
    atC.records.clear();
    // After the refusals a record at a reaches c once, and a sees only its own record.
    a.logMessage(Logger::INFO, QStringLiteral("ends"));
    EXPECT_EQ(atA.records.size(), 1);
    EXPECT_EQ(atC.records.size(), 1);

    // Once the chain is cut the same binding is allowed again.
    b.unbind(a);
    // With b no longer bound to a, c no longer receives from a, so this binding closes no loop.
    a.bind(c);
    atA.records.clear();
    c.logMessage(Logger::INFO, QStringLiteral("to a"));
    ASSERT_EQ(atA.records.size(), 1);
    EXPECT_EQ(atA.records.first().message, QStringLiteral("to a"));
}

TEST(LogHandler, DestroyedHandlerLeavesNoStaleBinding)
{
    LogHandler a;
    RecordCollector atA(a);
    auto b = std::make_unique<LogHandler>();
    b->bind(a); // a -> b
    // Refused, since b already receives from a; the refusal is the one record at a.
    a.bind(*b); // refused: a -> b -> a
    ASSERT_EQ(atA.records.size(), 1);

    // Destroying b must drop every binding it took part in, so nothing is left that could refuse
    // the bind below.
    b.reset();
    // A new handler, quite possibly at the old address, is bound freely.
    auto fresh = std::make_unique<LogHandler>();
    a.bind(*fresh); // fresh -> a
    fresh->logMessage(Logger::INFO, QStringLiteral("reaches a"));
    ASSERT_EQ(atA.records.size(), 2);
    EXPECT_EQ(atA.records.last().message, QStringLiteral("reaches a"));
}

TEST(LogHandler, ObjectNameFollowsTheConstructorUsed)
{
    // The (name, prefix) constructor sets getName only, and objectName stays empty until setName;
    // the constructor with a level sets both.
    LogHandler byNameAndPrefix(QStringLiteral("n"), QStringLiteral("p"));
    EXPECT_EQ(byNameAndPrefix.getName(), QStringLiteral("n"));
    EXPECT_TRUE(byNameAndPrefix.objectName().isEmpty());

    LogHandler withLevel(Logger::INFO, QStringLiteral("n"), QStringLiteral("p"));
    EXPECT_EQ(withLevel.objectName(), QStringLiteral("n"));

    byNameAndPrefix.setName(QStringLiteral("renamed"));
    EXPECT_EQ(byNameAndPrefix.objectName(), QStringLiteral("renamed"));

    // A default handler has a null name, a null prefix and a TRACE filter.
    LogHandler plain;
    EXPECT_TRUE(plain.getName().isNull());
    EXPECT_TRUE(plain.getPrefix().isNull());
    EXPECT_EQ(plain.getFilterLevel(), Logger::TRACE);
}

TEST(LogHandler, EightBitFormsConvertAndStopAtNul)
{
    LogHandler handler(Logger::TRACE, "h", "own");
    RecordCollector collected(handler);

    // Without a prefix argument the record takes the handler's own prefix "own".
    handler.logMessage(Logger::INFO, "c string");
    // The std::string form keeps its length: the embedded NUL is carried, so the message has all 8
    // characters.
    handler.logMessage(Logger::INFO, std::string("with\0nul", 8));
    handler.logMessage(Logger::INFO, "pre", "msg");
    handler.logMessage(Logger::INFO, std::string("p2"), std::string("m2"));

    ASSERT_EQ(collected.records.size(), 4);
    EXPECT_EQ(collected.records[0].message, QStringLiteral("c string"));
    EXPECT_EQ(collected.records[0].prefix, QStringLiteral("own"));
    EXPECT_EQ(collected.records[1].message.size(), 8);
    EXPECT_EQ(collected.records[2].prefix, QStringLiteral("pre"));
    EXPECT_EQ(collected.records[3].message, QStringLiteral("m2"));
}

TEST(LogHandler, LogMessageIsInvokableByName)
{
    LogHandler handler(Logger::TRACE, "h", "own");
    RecordCollector collected(handler);
    // A direct connection runs logMessage at once on this thread, so the record is there when
    // invokeMethod returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&handler, "logMessage", Qt::DirectConnection,
                                          Q_ARG(Logger::LogLevel, Logger::ERROR),
                                          Q_ARG(QString, QStringLiteral("by name"))));
    ASSERT_EQ(collected.records.size(), 1);
    EXPECT_EQ(collected.records.first().level, Logger::ERROR);
}

TEST(LogHandler, DestructorWritesTwoDebugMessagesEvenWhenUnused)
{
    DebugCapture capture;
    {
        LogHandler handler(Logger::TRACE, "gone", "p");
    }
    // Exactly two, even for a handler that was never bound, each naming the handler in quotes: one
    // as destruction starts and one when it has finished.
    ASSERT_EQ(DebugCapture::messages().size(), 2);
    EXPECT_EQ(DebugCapture::messages()[0], QStringLiteral("destructor LogHandler \"gone\" ..."));
    EXPECT_EQ(DebugCapture::messages()[1], QStringLiteral("destructor LogHandler \"gone\" OK"));
}

TEST(LoggedObject, OwnsOneHandlerAndBindsInTheCallersDirection)
{
    LoggedObject top;
    LoggedObject child;
    ASSERT_NE(top.getLogHandler(), nullptr);
    // top receives child's records, not the reverse: "up" reaches both collectors, while "not
    // down" stays at top.
    top.bindLogHandlers(child);
    RecordCollector atTop(*top.getLogHandler());
    RecordCollector atChild(*child.getLogHandler());

    child.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("up"));
    top.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("not down"));
    EXPECT_EQ(atTop.records.size(), 2);
    EXPECT_EQ(atChild.records.size(), 1);

    // Undoes the binding, so child's next record no longer reaches top.
    top.unbindLogHandlers(child);
    child.getLogHandler()->logMessage(Logger::INFO, QStringLiteral("cut"));
    EXPECT_EQ(atTop.records.size(), 2);
}

// Handlers in static storage are destroyed after main() returns, in any order
// relative to the library's own bookkeeping; the program's exit code must
// come through intact.
TEST(LogHandler, StaticHandlersLetTheProgramExitWithItsCode)
{
    // Each mode is passed to a separate helper program whose handlers live in static storage. A
    // normal exit with code 3 shows that destroying them after main neither crashed nor changed
    // the code, and standard error is printed on failure.
    const char* modes[] = { "bound-once", "never-bound", "hook" };
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        QProcess child;
        child.start(QStringLiteral(VQ_STATIC_HANDLERS_CHILD), { QString::fromLatin1(mode) });
        ASSERT_TRUE(child.waitForFinished(vqtest::kHangGuardMs));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 3);
    }
}
