/*
 * Tests the Singleton base. Constructing a derived object registers it as its type's one instance,
 * and destroying it unregisters it. A second construction throws SingletonException and keeps the
 * first registered, and instance() with nothing registered throws. Each derived type keeps its own
 * registration.
 */
#include "Singleton.h"
#include "UsbPortMap.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

// A single object whose Singleton part is its second base, so the address
// of the object and of its Singleton part differ.
class TwoBases : public QObject, public Singleton<TwoBases>
{
};

// A second Singleton type, used to show that registrations of different types do not share a slot.
class OtherSingle : public Singleton<OtherSingle>
{
};

TEST(SingletonTest, RegistersDestroysAndRegistersAgain)
{
    // TwoBases puts its Singleton part at another address, so this checks that instance() yields
    // the whole object.
    auto first = std::make_unique<TwoBases>();
    EXPECT_EQ(TwoBases::instance(), first.get());
    first.reset();
    EXPECT_THROW(TwoBases::instance(), SingletonException);

    // After the first object is gone, a new one can register in its place.
    TwoBases second;
    EXPECT_EQ(TwoBases::instance(), &second);
}

TEST(SingletonTest, SecondInstanceThrowsAndKeepsTheFirst)
{
    UsbPortMap first;
    // Two attempts, so that a failed construction changes neither the next attempt's message nor
    // the registered first object.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            UsbPortMap second;
            FAIL() << "a second instance was constructed";
        } catch (const SingletonException& e) {
            EXPECT_STREQ(e.what(), "Double instanciation of 10UsbPortMap singleton");
        }
        EXPECT_EQ(UsbPortMap::instance(), &first);
    }

    TwoBases withQObject;
    // The failed temporary must not unregister withQObject when it is torn down.
    EXPECT_THROW(TwoBases(), SingletonException);
    EXPECT_EQ(TwoBases::instance(), &withQObject);
}

TEST(SingletonTest, LookupWithoutInstanceThrowsTheSameMessageEachTime)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            UsbPortMap::instance();
            FAIL() << "instance() returned without a registered object";
        } catch (const SingletonException& e) {
            EXPECT_STREQ(e.what(), "Try to access to a not initialized 10UsbPortMap singleton");
        }
    }
}

TEST(SingletonTest, EachTypeHasItsOwnInstance)
{
    // Both live at once, so one type's registration does not block or replace the other's.
    TwoBases one;
    OtherSingle other;
    EXPECT_EQ(TwoBases::instance(), &one);
    EXPECT_EQ(OtherSingle::instance(), &other);
}
