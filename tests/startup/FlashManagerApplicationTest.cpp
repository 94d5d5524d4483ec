/*
 * Tests how FlashManagerApplication passes native events from the Qt event dispatcher to its
 * registered listeners. Each RecordingListener appends what it receives to a Call vector that all
 * listeners in a test share. The fixture feeds fake events through
 * QAbstractEventDispatcher::filterNativeEvent with the "xcb_generic_event_t" type, the same way
 * the event loop does. The tests check that the filter returns false and leaves the event and
 * result untouched. They check that listeners run once each, in registration order, on one record
 * stamped with boot-clock milliseconds. They also check that unregistering, or destroying a
 * listener or the application, keeps the listener list consistent.
 */
#include "FlashManagerApplication.h"

#include <QAbstractEventDispatcher>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using Listener = FlashManagerApplication::FlashManagerEventListener;

// What a listener received.
struct Call
{
    std::string listener;
    NativeMessage* record;
    QByteArray eventType;
    void* message;
    qint64 time;
};

// Copies what it is handed into the shared Call vector and then runs the optional onMessage hook,
// so a test can act in the middle of a dispatch.
class RecordingListener : public Listener
{
public:
    RecordingListener(std::string name, std::vector<Call>& calls)
        : m_name(std::move(name))
        , m_calls(calls)
    {
    }

    bool nativeMessage(NativeMessage* message) override
    {
        // The fields are copied at call time, so later checks don't need the record to outlive the
        // dispatch. Only the record's address is kept, so the tests can compare identity across
        // listeners.
        m_calls.push_back({ m_name, message, message->eventType, message->message, message->time });
        if (onMessage) {
            onMessage();
        }
        // What a listener answers changes nothing.
        return true;
    }

    // Runs after the call is recorded. A test uses it to unregister or destroy listeners while the
    // event is still being handed out.
    std::function<void()> onMessage;

private:
    std::string m_name;
    // All listeners in a test push into the same vector, so one list shows the order across
    // listeners. The vector must outlive every listener that refers to it.
    std::vector<Call>& m_calls;
};

// The platform's event as the dispatcher hands it over.
struct FakeEvent
{
    // Only the event's address and unchanged bytes are checked; no field of it is read.
    unsigned char bytes[32];
};

// Returns milliseconds on CLOCK_BOOTTIME: tv_sec 12 and tv_nsec 345678901 give 12000 + 345 =
// 12345. The tests bracket the stamped times with this value, so they expect the application to
// stamp on the same scale.
qint64 bootTimeMs()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The names of the listeners called, in order.
std::vector<std::string> order(const std::vector<Call>& calls)
{
    std::vector<std::string> names;
    for (const Call& call : calls) {
        names.push_back(call.listener);
    }
    return names;
}

class FlashManagerApplicationTest : public ::testing::Test
{
protected:
    // Each test gets a fresh application. TearDown destroys it after the test body's local
    // listeners are already gone.
    void SetUp() override { m_app = std::make_unique<FlashManagerApplication>(m_argc, m_argv, true); }
    void TearDown() override { m_app.reset(); }

    // Hands an event to the native filters the way the event loop does.
    bool dispatch(FakeEvent& event, long* result)
    {
        // A true result would tell the toolkit that a filter consumed the event. The tests expect
        // false, so the event still reaches normal processing.
        return QAbstractEventDispatcher::instance()->filterNativeEvent(
            QByteArrayLiteral("xcb_generic_event_t"), &event, result);
    }

    // Qt requires argc and argv to stay valid for the application's lifetime, so they are fixture
    // members rather than locals of SetUp.
    char m_name[16] = "startup_tests";
    char* m_argv[2] = { m_name, nullptr };
    int m_argc = 1;
    std::unique_ptr<FlashManagerApplication> m_app;
    std::vector<Call> m_calls;
};

TEST_F(FlashManagerApplicationTest, WithoutListenersEveryEventReachesTheToolkitUnchanged)
{
    FakeEvent event {};
    // The fixed fill and the preset result of 1234 make any write by a filter visible to the
    // comparisons below.
    std::memset(event.bytes, 0x5a, sizeof event.bytes);
    const FakeEvent before = event;
    long result = 1234;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(dispatch(event, &result));
    }
    EXPECT_EQ(std::memcmp(&event, &before, sizeof event), 0);
    EXPECT_EQ(result, 1234);
}

TEST_F(FlashManagerApplicationTest, ListenersGetEachEventOnceInRegistrationOrder)
{
    RecordingListener a("a", m_calls);
    RecordingListener b("b", m_calls);
    RecordingListener c("c", m_calls);
    m_app->registerEventListener(&a);
    m_app->registerEventListener(&b);
    // A second registration of a must be ignored: the expected order lists a once, at its first
    // position.
    m_app->registerEventListener(&a);
    m_app->registerEventListener(&c);

    FakeEvent event {};
    long result = 7;
    const qint64 before = bootTimeMs();
    EXPECT_FALSE(dispatch(event, &result)) << "the toolkit processes every event";
    const qint64 after = bootTimeMs();
    EXPECT_EQ(result, 7);

    ASSERT_EQ(order(m_calls), (std::vector<std::string> { "a", "b", "c" }));
    for (const Call& call : m_calls) {
        SCOPED_TRACE(call.listener);
        // All listeners must see the same NativeMessage address, so the stamp is taken once per
        // event.
        EXPECT_EQ(call.record, m_calls.front().record) << "one stamped record for all listeners";
        EXPECT_EQ(call.eventType, QByteArrayLiteral("xcb_generic_event_t"));
        EXPECT_EQ(call.message, &event);
        EXPECT_GE(call.time, before);
        EXPECT_LE(call.time, after);
    }

    // Unregistering removes the listener; an unknown one changes nothing.
    RecordingListener unknown("unknown", m_calls);
    // Neither the unknown listener nor the second unregistration of b may disturb the list.
    m_app->unregisterEventListener(&unknown);
    m_app->unregisterEventListener(&b);
    m_app->unregisterEventListener(&b);
    m_calls.clear();
    dispatch(event, &result);
    EXPECT_EQ(order(m_calls), (std::vector<std::string> { "a", "c" }));

    // A listener can register again after leaving; it comes last.
    m_app->registerEventListener(&b);
    m_calls.clear();
    dispatch(event, &result);
    EXPECT_EQ(order(m_calls), (std::vector<std::string> { "a", "c", "b" }));
}

TEST_F(FlashManagerApplicationTest, StampedTimeNeverGoesBackwards)
{
    RecordingListener listener("l", m_calls);
    m_app->registerEventListener(&listener);
    FakeEvent event {};
    long result = 0;
    const qint64 before = bootTimeMs();
    // Over 2000 back-to-back dispatches, equal stamps are allowed but a smaller one fails the loop
    // below.
    for (int i = 0; i < 2000; ++i) {
        dispatch(event, &result);
    }
    const qint64 after = bootTimeMs();

    ASSERT_EQ(m_calls.size(), 2000u);
    EXPECT_GE(m_calls.front().time, before);
    EXPECT_LE(m_calls.back().time, after);
    for (size_t i = 1; i < m_calls.size(); ++i) {
        ASSERT_GE(m_calls[i].time, m_calls[i - 1].time) << "event " << i;
    }
}

TEST_F(FlashManagerApplicationTest, DestroyedListenerLeavesTheApplication)
{
    RecordingListener first("first", m_calls);
    std::optional<RecordingListener> gone;
    gone.emplace("gone", m_calls);
    RecordingListener last("last", m_calls);
    m_app->registerEventListener(&first);
    // The listener is destroyed without being unregistered. The test expects destruction alone to
    // remove it from the application.
    m_app->registerEventListener(&*gone);
    m_app->registerEventListener(&last);

    // Its storage stays, so a call on the destroyed listener would reach a
    // pure function and abort.
    gone.reset();
    FakeEvent event {};
    long result = 0;
    dispatch(event, &result);
    EXPECT_EQ(order(m_calls), (std::vector<std::string> { "first", "last" }));
}

TEST_F(FlashManagerApplicationTest, ListenersLeavingDuringAnEvent)
{
    RecordingListener self("self", m_calls);
    std::optional<RecordingListener> victim;
    victim.emplace("victim", m_calls);
    RecordingListener last("last", m_calls);
    // The first unregisters itself and destroys the second while the event
    // is being handed out.
    self.onMessage = [&] {
        // This runs inside the first listener's call, before victim is reached. In the same
        // dispatch, victim must be skipped and last still called. On the next dispatch, only last
        // remains.
        m_app->unregisterEventListener(&self);
        victim.reset();
    };
    m_app->registerEventListener(&self);
    m_app->registerEventListener(&*victim);
    m_app->registerEventListener(&last);

    FakeEvent event {};
    long result = 0;
    dispatch(event, &result);
    EXPECT_EQ(order(m_calls), (std::vector<std::string> { "self", "last" }));
    m_calls.clear();
    dispatch(event, &result);
    EXPECT_EQ(order(m_calls), (std::vector<std::string> { "last" }));
}

TEST(FlashManagerApplicationLifetimeTest, DestroyedApplicationLeavesItsListeners)
{
    char name[] = "startup_tests";
    char* argv[] = { name, nullptr };
    int argc = 1;
    std::vector<Call> calls;
    RecordingListener listener("l", calls);
    {
        // The application's storage outlives it and is then overwritten: a
        // listener that still knew the application would reach garbage when
        // it is destroyed below.
        alignas(FlashManagerApplication) static unsigned char storage[sizeof(FlashManagerApplication)];
        // Placement new into static storage lets the memory stay addressable after the destructor.
        // The listener is registered twice, and then the application is torn down while the
        // listener lives on.
        auto* app = new (storage) FlashManagerApplication(argc, argv);
        app->registerEventListener(&listener);
        app->registerEventListener(&listener);
        app->~FlashManagerApplication();
        // Overwrites the dead application's bytes, so any later use of it by the listener's
        // destructor would read the fill pattern.
        std::memset(storage, 0xa5, sizeof storage);
    }

    // Each of the three forms makes a working application that hands events
    // to its listeners.
    using Make = std::function<std::unique_ptr<FlashManagerApplication>()>;
    // The third constructor argument takes the values false and Tty, and the third form omits it.
    // Each application must still have a dispatcher that reaches the listener exactly once.
    const std::vector<std::pair<const char*, Make>> forms = {
        { "window-system flag",
          [&] { return std::make_unique<FlashManagerApplication>(argc, argv, false); } },
        { "type",
          [&] {
              return std::make_unique<FlashManagerApplication>(argc, argv, FlashManagerApplication::Tty);
          } },
        { "plain", [&] { return std::make_unique<FlashManagerApplication>(argc, argv); } },
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.first);
        calls.clear();
        std::unique_ptr<FlashManagerApplication> app = form.second();
        app->registerEventListener(&listener);
        FakeEvent event {};
        long result = 0;
        // The test calls the dispatcher directly because this TEST has no fixture and so no
        // dispatch helper.
        EXPECT_FALSE(QAbstractEventDispatcher::instance()->filterNativeEvent(
            QByteArrayLiteral("xcb_generic_event_t"), &event, &result));
        EXPECT_EQ(calls.size(), 1u);
    }
}

} // namespace
