// Merging objects, the object list and map, and the library's version texts.

#include "QuilletTestUtils.h"

#include <JsonLib.h>
#include <JsonObject.h>

#include <QVariantHash>

#include <TestUtils.h>
#include <gtest/gtest.h>

#include <vector>

using quillettest::parsed;

namespace {

// One merge scenario: two source objects and the expected merge result, each as JSON text, plus a
// label that SCOPED_TRACE shows when a check fails.
struct MergeCase
{
    const char* name;
    QByteArray left;
    QByteArray right;
    QByteArray merged;
};

// The rows pin down a shallow merge: for each top-level key, the right operand's value replaces
// the left one whole, even when both are objects or lists or the new value is null, and keys
// present on one side only are kept. For example {a:1,b:2} + {b:3,c:4} keeps a:1 from the left,
// takes b:3 from the right and adds c:4.
const std::vector<MergeCase> kMergeCases = {
    { "right-hand values win", "{\"a\": 1, \"b\": 2}", "{\"b\": 3, \"c\": 4}",
      "{\"a\": 1, \"b\": 3, \"c\": 4}" },
    { "into an empty object", "{}", "{\"a\": 1}", "{\"a\": 1}" },
    { "with an empty object", "{\"a\": 1}", "{}", "{\"a\": 1}" },
    { "nested objects are replaced whole", "{\"n\": {\"x\": 1, \"y\": 2}}", "{\"n\": {\"x\": 5}}",
      "{\"n\": {\"x\": 5}}" },
    { "lists are replaced whole", "{\"l\": [1, 2]}", "{\"l\": [3]}", "{\"l\": [3]}" },
    { "null replaces a value", "{\"a\": 1}", "{\"a\": null}", "{\"a\": null}" },
};

TEST(JsonObjectMerge, PlusAndPlusAssign)
{
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        const JsonObject left = parsed(c.left);
        const JsonObject right = parsed(c.right);
        const JsonObject expected = parsed(c.merged);

        // operator+ must build a new object, so the left operand is compared afterwards against a
        // fresh parse of its own text to prove it did not change.
        const JsonObject sum = left + right;
        EXPECT_EQ(sum.toQVariantMap(), expected.toQVariantMap());
        EXPECT_EQ(left.toQVariantMap(), parsed(c.left).toQVariantMap());

        JsonObject target = left;
        // operator+= must return a reference to its own left operand, which lets merges be
        // chained; the address check proves it is not a copy.
        JsonObject& returned = (target += right);
        EXPECT_EQ(&returned, &target);
        EXPECT_EQ(target.toQVariantMap(), expected.toQVariantMap());
        // Merging reads the right operand only, so it must match its source text after +=.
        EXPECT_EQ(right.toQVariantMap(), parsed(c.right).toQVariantMap());
    }
}

// Merging an object with itself replaces every key with its own value, so the content stays the
// same; this covers the case where both operands are the same object, for += and for +.
TEST(JsonObjectMerge, WithItselfChangesNothing)
{
    JsonObject object = parsed("{\"a\": 1, \"n\": {\"b\": 2}}");
    const QVariantMap before = object.toQVariantMap();
    object += object;
    EXPECT_EQ(object.toQVariantMap(), before);
    EXPECT_EQ((object + object).toQVariantMap(), before);
}

// One list conversion scenario: the input variants, whether conversion must succeed, and the
// resulting element count.
struct ListCase
{
    const char* name;
    QVariantList input;
    bool ok;
    int size;
};

TEST(JsonObjectListConversion, FromVariantList)
{
    const QVariantMap first { { QStringLiteral("i"), 1 } };
    const QVariantMap second { { QStringLiteral("i"), 2 } };
    QVariantHash hash;
    hash.insert(QStringLiteral("i"), 3);
    // Any element that is not a map (a number, a text or an invalid variant) fails the whole
    // conversion and gives an empty list, never a partial one. A QVariantHash element is accepted
    // like a map.
    const std::vector<ListCase> cases = {
        { "two maps and a number", { first, second, 5 }, false, 0 },
        { "a text first", { QStringLiteral("x"), first }, false, 0 },
        { "null element", { first, QVariant() }, false, 0 },
        { "empty list", {}, true, 0 },
        { "two maps", { first, second }, true, 2 },
        { "a hash converts to a map", { first, hash }, true, 2 },
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is preset to the opposite of the expected value, so a conversion that never
        // writes it fails the check.
        bool ok = !c.ok;
        const JsonObjectList list = JsonObjectList::fromQVariantList(c.input, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(static_cast<int>(list.size()), c.size);
        ok = !c.ok;
        // fromQVariant on a variant holding the same list must give the same size and flag.
        EXPECT_EQ(static_cast<int>(JsonObjectList::fromQVariant(c.input, &ok).size()), c.size);
        EXPECT_EQ(ok, c.ok);
        // The ok pointer is optional; the call without it must still give the same list.
        EXPECT_EQ(JsonObjectList::fromQVariantList(c.input).size(), list.size());
    }

    bool ok = true;
    // A variant holding a single map, or a number, is not a list: the result is empty and the flag
    // false.
    EXPECT_TRUE(JsonObjectList::fromQVariant(QVariant(first), &ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(JsonObjectList::fromQVariant(QVariant(7), &ok).empty());
    EXPECT_FALSE(ok);

    // Elements keep their order when converting to and back from a variant list.
    const JsonObjectList list = JsonObjectList::fromQVariantList({ second, first });
    EXPECT_EQ(list.toQVariantList(), (QVariantList { second, first }));
}

TEST(JsonObjectListConversion, FindFromFieldSkipsElementsWithoutTheKey)
{
    // The first element has no "id" and the second has no "name", so each search must pass over
    // elements that lack the key.
    JsonObjectList list = JsonObjectList::fromQVariantList(
        parsed(R"({"l": [{"name": "x"}, {"id": 1}, {"id": 2, "name": "y"}, {"id": 2, "name": "z"}]})")
            .toQVariantMap()
            .value(QStringLiteral("l"))
            .toList());
    ASSERT_EQ(list.size(), 4u);

    // Two elements have id 2; the search returns the first match in list order, which is the one
    // named "y".
    auto found = list.findFromField(QStringLiteral("id"), 2);
    ASSERT_NE(found, list.end());
    QString name;
    EXPECT_EQ(found->getString(QStringLiteral("name"), name), JsonObject::CONVERT_OK);
    EXPECT_EQ(name, QStringLiteral("y"));
    // The returned iterator points into the list, so setting a value through it changes that
    // element in place, and a search on the new key finds the same position.
    found->setValue(QStringLiteral("seen"), true);
    EXPECT_EQ(list.findFromField(QStringLiteral("seen"), true), found);

    const JsonObjectList& constList = list;
    const auto byName = constList.findFromField(QStringLiteral("name"), QStringLiteral("x"));
    EXPECT_EQ(byName, constList.begin());
    EXPECT_EQ(constList.findFromField(QStringLiteral("id"), 3), constList.end());
    // An invalid QVariant does not match a key that no element has, so the search reaches end.
    EXPECT_EQ(constList.findFromField(QStringLiteral("absent"), QVariant()), constList.end());
    JsonObjectList empty;
    EXPECT_EQ(empty.findFromField(QStringLiteral("id"), 1), empty.end());
}

// Converts a variant map of maps into a JsonObjectMap, which iterates keys in ascending order and
// keeps an empty member map as an empty object.
TEST(JsonObjectMapConversion, FromVariantMap)
{
    const QVariantMap member { { QStringLiteral("i"), 1 } };
    bool ok = false;
    const JsonObjectMap map = JsonObjectMap::fromQVariantMap(
        { { QStringLiteral("b"), member }, { QStringLiteral("a"), QVariantMap() } }, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, QStringLiteral("a"));
    EXPECT_TRUE(map.begin()->second.empty());
    EXPECT_EQ(map.at(QStringLiteral("b")).toQVariantMap(), member);
    EXPECT_EQ(map.toQVariantMap(),
              (QVariantMap { { QStringLiteral("a"), QVariantMap() }, { QStringLiteral("b"), member } }));

    // One member that is not a map (3) fails the whole conversion: the result is empty and the
    // flag false.
    ok = true;
    EXPECT_TRUE(
        JsonObjectMap::fromQVariantMap({ { QStringLiteral("a"), member }, { QStringLiteral("b"), 3 } }, &ok)
            .empty());
    EXPECT_FALSE(ok);
    ok = false;
    // An empty input is a success that gives an empty map.
    EXPECT_TRUE(JsonObjectMap::fromQVariantMap(QVariantMap(), &ok).empty());
    EXPECT_TRUE(ok);

    ok = false;
    EXPECT_EQ(JsonObjectMap::fromQVariant(QVariantMap { { QStringLiteral("k"), member } }, &ok).size(), 1u);
    EXPECT_TRUE(ok);
    ok = true;
    // fromQVariant accepts only a variant holding a map; a list is rejected, and the text case
    // also shows that the ok pointer is optional.
    EXPECT_TRUE(JsonObjectMap::fromQVariant(QVariantList { member }, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(JsonObjectMap::fromQVariant(QStringLiteral("text")).empty());
}

TEST(JsonObjectContent, SetContentAndFactories)
{
    JsonObject object = parsed("{\"previous\": true}");
    // setContent accepts only map-like variants. A list, a text or an invalid variant returns
    // false and keeps the previous content, which is checked on the next line.
    EXPECT_FALSE(object.setContent(QVariant(QVariantList { 1 })));
    EXPECT_FALSE(object.setContent(QVariant(QStringLiteral("text"))));
    EXPECT_FALSE(object.setContent(QVariant()));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "previous" });

    QVariantHash hash;
    hash.insert(QStringLiteral("h"), 1);
    // A hash or a map replaces the whole content, so the earlier keys do not remain.
    EXPECT_TRUE(object.setContent(QVariant(hash)));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "h" });
    EXPECT_TRUE(object.setContent(QVariantMap { { QStringLiteral("m"), 1 } }));
    EXPECT_EQ(object.getAttributeNames(), QStringList { "m" });

    // A variant that holds no map gives an empty object.
    EXPECT_TRUE(JsonObject::fromQVariant(QVariant(7)).empty());
    EXPECT_EQ(
        JsonObject::fromQVariant(QVariant(QVariantMap { { QStringLiteral("v"), 1 } })).getAttributeNames(),
        QStringList { "v" });
    EXPECT_EQ(JsonObject::fromQVariantMap({ { QStringLiteral("w"), 1 } }).getAttributeNames(),
              QStringList { "w" });
}

TEST(JsonLibVersion, VersionAndBuildDate)
{
    // The C++ static function and the C function return the same version text, and both functions
    // give the same build date, whose format vqtest::isBuildDateText checks.
    EXPECT_STREQ(JsonLib::getVersion(), "1.0.0.0");
    EXPECT_STREQ(JsonLib_getVersion(), "1.0.0.0");
    EXPECT_STREQ(JsonLib_getBuildDate(), JsonLib::getBuildDate());
    EXPECT_TRUE(vqtest::isBuildDateText(JsonLib::getBuildDate())) << JsonLib::getBuildDate();
}

} // namespace
