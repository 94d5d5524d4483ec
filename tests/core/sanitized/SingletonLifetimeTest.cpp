// Built with the undefined-behaviour sanitizer, which stops the program at
// the first conversion of an object to a type it does not have (yet): the
// registration must never treat the object as a T while the T is not there.
#include "Singleton.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The Singleton part second, behind a base with virtual functions.
class BehindQObject : public QObject, public Singleton<BehindQObject>
{
};

// The Singleton part as the only base.
class Alone : public Singleton<Alone>
{
public:
    int m_iValue = 7;
};

} // namespace

TEST(SingletonLifetimeTest, RegistrationNeverSeesAnIncompleteObject)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto behind = std::make_unique<BehindQObject>();
        EXPECT_EQ(BehindQObject::instance(), behind.get());
        EXPECT_THROW(BehindQObject(), SingletonException);
        EXPECT_EQ(BehindQObject::instance(), behind.get());
        behind.reset();
        EXPECT_THROW(BehindQObject::instance(), SingletonException);

        auto alone = std::make_unique<Alone>();
        EXPECT_EQ(Alone::instance()->m_iValue, 7);
        EXPECT_THROW(Alone(), SingletonException);
        alone.reset();
        EXPECT_THROW(Alone::instance(), SingletonException);
    }
}
