/*
 * Tests RegExpLimits, which measures a regular expression before it is used. nestingDepth gives
 * the deepest group, and expandedSize gives the length once counts are multiplied out, capped one
 * past kMaxExpandedSize. isAcceptable judges a pattern by both figures. deepestScriptLiteral finds
 * the deepest group among slash-delimited literals in script text, and the line it stands on. The
 * rows pin down how escapes, character sets, group marks, counts and unclosed groups are read.
 */
#include "RegExpLimits.h"

#include <gtest/gtest.h>

namespace {

// Gives p_iCount copies of a Latin-1 text, for patterns too long or too deep to write out by hand.
QString repeated(const char* p_pText, int p_iCount)
{
    return QString::fromLatin1(p_pText).repeated(p_iCount);
}

// Wraps one 'a' in p_iDepth groups, so its nesting depth is p_iDepth; nested(2) is "((a))".
QString nested(int p_iDepth)
{
    return repeated("(", p_iDepth) + QLatin1Char('a') + repeated(")", p_iDepth);
}

} // namespace

TEST(RegExpLimitsTest, PatternsAreMeasuredAndJudged)
{
    // Worked sizes from the rows: "a{3}b" is 3 copies of a plus b, giving 4, and "a{4,}" counts
    // its lower bound plus one, giving 5. "(a{1000}){1000}" would be a million, so it stops at
    // kMaxExpandedSize + 1. The 256 and 257 rows place the depth limit between them.
    const struct
    {
        const char* name;
        QString pattern;
        int depth;
        int size; // -1: not checked
        bool acceptable;
    } cases[] = {
        { "plain text", QStringLiteral("version"), 0, 7, true },
        { "one group", QStringLiteral("^v(\\d+)$"), 1, 6, true },
        { "escaped parentheses are no groups", QStringLiteral("\\(\\(\\(a\\)"), 0, 5, true },
        { "parentheses in a set are no groups", QStringLiteral("[(((](a)"), 1, 3, true },
        { "a leading ] belongs to the set", QStringLiteral("[]((](a)"), 1, 3, true },
        { "a ] after [^ belongs to the set", QStringLiteral("[^]((](a)"), 1, 3, true },
        { "an escaped ] stays in the set", QStringLiteral("[\\](](a)"), 1, 3, true },
        { "group marks repeat nothing", QStringLiteral("(?:a)(?=b)(?!c)"), 1, 6, true },
        { "a mark that is no mark keeps the next group", QStringLiteral("(?((a)))"), 3, -1, true },
        { "a count repeats the element before it", QStringLiteral("a{3}b"), 0, 4, true },
        { "a range counts its upper bound", QStringLiteral("(ab){2,5}"), 1, 15, true },
        { "an open range counts one more", QStringLiteral("a{4,}"), 0, 5, true },
        { "a brace without a count is a character", QStringLiteral("a{x}"), 0, 4, true },
        { "nested counts multiply", QStringLiteral("((a{10}){10}){10}"), 2, -1, true },
        { "unclosed groups count as closed", QStringLiteral("((a"), 2, 1, true },
        { "256 levels", nested(256), 256, -1, true },
        { "257 levels", nested(257), 257, -1, false },
        { "20,000 levels", nested(20000), 20000, -1, false },
        { "closing in a set does not close a group", repeated("([)]", 300), 300, -1, false },
        { "a million copies", QStringLiteral("(a{1000}){1000}"), 1, RegExpLimits::kMaxExpandedSize + 1,
          false },
        { "long plain text", repeated("a", RegExpLimits::kMaxExpandedSize + 1), 0,
          RegExpLimits::kMaxExpandedSize + 1, false },
        { "a huge count stays capped", QStringLiteral("a{99999999999999999999}"), 0,
          RegExpLimits::kMaxExpandedSize + 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegExpLimits::nestingDepth(c.pattern), c.depth);
        // Deep rows skip the size check, as their depth alone decides the verdict.
        if (c.size >= 0) {
            EXPECT_EQ(RegExpLimits::expandedSize(c.pattern), c.size);
        }
        // The verdict must agree with the two figures: any row past the depth or size limit is
        // rejected, and every other row is accepted.
        EXPECT_EQ(RegExpLimits::isAcceptable(c.pattern), c.acceptable);
    }
}

// The figure for a script is never below the nesting of a literal it holds,
// wherever the literal stands; other '/' may raise it.
TEST(RegExpLimitsTest, ScriptLiteralsAreMeasuredWhereverTheyStand)
{
    // 300 levels lies past the 256 that isAcceptable allows. The rows accept any figure from 257
    // to 300, so the measure need only show that the literal is too deep, not its exact depth.
    const QString deep = nested(300);
    // Rows give a range rather than one value, because a '/' that is division may be read as the
    // start of a literal; "a division" allows up to 1 for that. "No slash" and "many slashes" must
    // give exactly 0.
    const struct
    {
        const char* name;
        QString script;
        int atLeast;
        int atMost;
        int line;
    } cases[] = {
        { "no slash", QStringLiteral("(((1))) == 1"), 0, 0, 1 },
        { "a literal", QStringLiteral("/(a)(b(c))/.test(x)"), 2, 2, 1 },
        { "a division", QStringLiteral("(a / (b)) / 2"), 0, 1, 1 },
        { "a deep literal", QLatin1Char('/') + deep + QStringLiteral("/.test('a')"), 257, 300, 1 },
        { "a deep literal on the third line",
          QStringLiteral("var a = 1;\nvar b = 2;\nx = /") + deep + QStringLiteral("/;"), 257, 300, 3 },
        { "after a division", QStringLiteral("a / b + /") + deep + QStringLiteral("/.test(c)"), 257, 300, 1 },
        { "a slash in a set does not end it", QStringLiteral("/[/]") + deep + QStringLiteral("/"), 257, 300,
          1 },
        { "after a set opened in code", QStringLiteral("x = a / [1, /") + deep + QStringLiteral("/.test(s)]"),
          257, 300, 1 },
        { "in a string", QStringLiteral("s.match(\"/") + deep + QStringLiteral("\")"), 257, 300, 1 },
        { "closing in a set", QStringLiteral("/") + repeated("([)]", 300) + QStringLiteral("/"), 257, 300,
          1 },
        { "a line end ends a literal", QStringLiteral("/((\n((a))"), 2, 2, 1 },
        { "many slashes", repeated("/[a", 20000), 0, 0, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines count from 1, as the "third line" row shows.
        int line = 0;
        const int depth = RegExpLimits::deepestScriptLiteral(c.script, &line);
        EXPECT_GE(depth, c.atLeast);
        EXPECT_LE(depth, c.atMost);
        // The line is only checked when a literal was found; with a depth of 0 it has no meaning.
        if (depth > 0) {
            EXPECT_EQ(line, c.line);
        }
    }
}
