// The shared guard that fails a test on the toolkit's wiring warnings
// collects each kind of them, and nothing else.

#include "QtWiringWarnings.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A plain struct with no meta-type registration here, so a queued connection that carries it by
// value has nothing it can use to copy the argument into the event.
struct Unregistered
{
    int value = 0;
};

class Emitter : public QObject
{
    Q_OBJECT
signals:
    // Carries the unregistered type by value, which makes the queued case below warn when it emits
    // rather than when it connects.
    void carry(Unregistered value);
};

class Receiver : public QWidget
{
    Q_OBJECT
public slots:
    void take(Unregistered) { }
    // The name has the on_<child>_<signal> form that connectSlotsByName looks for, but the
    // receiver has no child called missingChild, so the match fails and a warning is printed.
    void on_missingChild_clicked() { }
};

// Each case must cause exactly one warning. The loop depends on takeWarnings returning only what
// arrived since the previous take; otherwise a later case would also see earlier warnings and fail
// the count.
TEST(QtWiringWarnings, EachKindOfWiringWarningIsCollected)
{
    const struct
    {
        const char* name;
        std::function<void()> provoke;
        const char* marker;
    } cases[] = {
        { "a connection to a missing slot",
          [] {
              QObject object;
              // The SIGNAL/SLOT string form is only checked at run time, so the missing slot gives
              // a connect warning instead of a compile error.
              QObject::connect(&object, SIGNAL(destroyed()), &object, SLOT(noSuchSlot()));
          },
          "QObject::connect" },
        { "a queued argument of an unregistered type",
          [] {
              Emitter emitter;
              Receiver receiver;
              // The function-pointer form compiles against the real signal and slot; the warning
              // comes at the emit, when the queued argument has to be copied.
              QObject::connect(&emitter, &Emitter::carry, &receiver, &Receiver::take, Qt::QueuedConnection);
              emit emitter.carry(Unregistered());
          },
          "Cannot queue arguments" },
        { "a method invoked by a name it does not have",
          [] {
              QObject object;
              QMetaObject::invokeMethod(&object, "noSuchMethod");
          },
          "QMetaObject::invokeMethod" },
        { "a slot connectSlotsByName cannot match",
          [] {
              Receiver receiver;
              QMetaObject::connectSlotsByName(&receiver);
          },
          "connectSlotsByName" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.provoke();
        const QStringList warnings = vqtest::wiring::takeWarnings();
        // ASSERT stops this case here, so front() below is never read from an empty list.
        ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings.front().contains(QLatin1String(c.marker))) << warnings.front().toStdString();
    }
}

TEST(QtWiringWarnings, OtherMessagesAreLeftAlone)
{
    // An unrelated warning and a debug line with a wiring prefix must both be ignored, so the
    // guard has to select by message level and by text.
    qWarning("QTimer: an unrelated warning");
    qDebug("QObject::connect: a debug line is not a warning");
    EXPECT_TRUE(vqtest::wiring::takeWarnings().isEmpty());
}

} // namespace

#include "WiringWarningsTest.moc"
