#include <OutsideText.h>

#include <gtest/gtest.h>

#include <random>

namespace {

struct ShownCase
{
    const char* name;
    QString text;
    int bound;
    QString shown;
};

class OutsideTextShown : public ::testing::TestWithParam<ShownCase>
{
};

TEST_P(OutsideTextShown, EscapesControlsAndCutsAtTheBound)
{
    const ShownCase& c = GetParam();
    EXPECT_EQ(OutsideText::forLine(c.text, c.bound).toStdString(), c.shown.toStdString());
}

const QString kEsc = QString(QChar(0x1b));

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextShown,
    ::testing::Values(
        ShownCase { "Plain", "Internal Server Error", 300, "Internal Server Error" },
        ShownCase { "Empty", "", 300, "" },
        ShownCase { "TerminalEscapes", "Internal " + kEsc + "[31mFAKE" + kEsc + "[0m error \a", 300,
                    "Internal \\x1b[31mFAKE\\x1b[0m error \\x07" },
        ShownCase { "LineBreaksAndTab", "a\r\nb\tc", 300, "a\\x0d\\x0ab\\x09c" },
        ShownCase { "DelAndC1", QString("x") + QChar(0x7f) + QChar(0x9b) + "2J", 300, "x\\x7f\\x9b2J" },
        ShownCase { "NonAsciiKept", QString::fromUtf8("caf\xc3\xa9 \xe2\x9c\x93"), 300,
                    QString::fromUtf8("caf\xc3\xa9 \xe2\x9c\x93") },
        ShownCase { "CutWithCount", "abcdefghij", 4, "abcd [... 6 more characters]" },
        ShownCase { "ExactlyAtTheBound", "abcd", 4, "abcd" },
        // An escape that would pass the bound is left out whole.
        ShownCase { "EscapeNotSplit",
                    "ab\x1b"
                    "cd",
                    5, "ab [... 3 more characters]" },
        // A character outside the basic plane is never split in two,
        // and counts as one character in the mark.
        ShownCase { "SurrogatePairNotSplit", QString::fromUtf8("ab\xf0\x9f\x98\x80"), 3,
                    "ab [... 1 more character]" },
        ShownCase { "AstralCharactersCountedOnce", QString::fromUtf8("abc\xf0\x9f\x98\x80\xf0\x9f\x98\x80"),
                    5, QString::fromUtf8("abc\xf0\x9f\x98\x80 [... 1 more character]") },
        ShownCase { "AstralCharactersKept", QString::fromUtf8("ok \xf0\x9f\x98\x80\xf0\x90\x8d\x88"), 300,
                    QString::fromUtf8("ok \xf0\x9f\x98\x80\xf0\x90\x8d\x88") },
        // Half a pair is no character: shown escaped, never passed on.
        ShownCase { "LoneSurrogatesEscaped", QString("a") + QChar(0xd83d) + "b" + QChar(0xde00), 300,
                    "a\\ud83db\\ude00" },
        ShownCase { "LineAndParagraphSeparators",
                    QString("one") + QChar(0x2028) + "two" + QChar(0x2029) + "three", 300,
                    "one\\u2028two\\u2029three" },
        // Text that would read "Flash success" once reordered.
        ShownCase { "RightToLeftOverride", QString(QChar(0x202e)) + "sseccus hsalF", 300,
                    "\\u202esseccus hsalF" },
        ShownCase { "EveryDirectionalControl",
                    QString(QChar(0x200e)) + QChar(0x200f) + QChar(0x202a) + QChar(0x202b) + QChar(0x202c)
                        + QChar(0x202d) + QChar(0x2066) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069),
                    300, "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069" },
        // Neighbours of the escaped ranges pass unchanged.
        ShownCase { "NeighboursKept",
                    QString(QChar(0x200d)) + QChar(0x2027) + QChar(0x202f) + QChar(0x2065) + QChar(0x206a)
                        + QChar(0xa0),
                    300,
                    QString(QChar(0x200d)) + QChar(0x2027) + QChar(0x202f) + QChar(0x2065) + QChar(0x206a)
                        + QChar(0xa0) },
        // A wide escape that would pass the bound is left out whole.
        ShownCase { "WideEscapeNotSplit", QString("ab") + QChar(0x202e) + "cd", 7,
                    "ab [... 3 more characters]" },
        ShownCase { "ZeroBound", "abc", 0, " [... 3 more characters]" }),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

TEST(OutsideText, HugeHostileTextGivesOneBoundedLine)
{
    QString hostile;
    for (int i = 0; i < 100000; ++i) {
        hostile += QChar(ushort(i % 0xa0));
    }
    const QString shown = OutsideText::forLine(hostile);
    EXPECT_LE(shown.size(), OutsideText::kDefaultBound + 40);
    for (QChar c : shown) {
        EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) << c.unicode();
    }
    EXPECT_TRUE(shown.endsWith(" more characters]")) << shown.toStdString();
}

// Separators, directional controls, emoji and halves of pairs by the hundred
// thousand: one line, cut at the bound between whole characters, nothing of
// them left raw, and the mark counts the characters (code points) left out.
TEST(OutsideText, HugeReorderingTextGivesOneBoundedLine)
{
    const QString kinds[] = { QString(QChar(0x2028)), QString(QChar(0x202e)),
                              QString(QChar(0x2067)), QString::fromUtf8("\xf0\x9f\x98\x80"),
                              QString(QChar(0xdc00)), QStringLiteral("x") };
    const int kCharacters = 300000;
    QString hostile;
    for (int i = 0; i < kCharacters; ++i) {
        hostile += kinds[i % 6];
    }
    const QString shown = OutsideText::forLine(hostile);
    const int mark = shown.indexOf(QStringLiteral(" [... "));
    ASSERT_GT(mark, 0) << shown.toStdString();
    EXPECT_LE(mark, int(OutsideText::kDefaultBound));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("\\u2028\\u202e\\u2067") + kinds[3]
                                 + QStringLiteral("\\udc00x\\u2028")))
        << shown.left(60).toStdString();
    // The original holds no backslash: each one starts a six-unit escape of
    // one character; a pair is one character too.
    int kept = 0;
    for (int i = 0; i < mark; ++kept) {
        const QChar c = shown.at(i);
        if (c == QLatin1Char('\\')) {
            i += 6;
        } else if (c.isHighSurrogate()) {
            ASSERT_TRUE(i + 1 < mark && shown.at(i + 1).isLowSurrogate()) << i;
            i += 2;
        } else {
            ASSERT_EQ(c, QLatin1Char('x')) << i;
            ++i;
        }
    }
    EXPECT_EQ(shown.mid(mark).toStdString(),
              QStringLiteral(" [... %1 more characters]").arg(kCharacters - kept).toStdString());
}

struct LinkCase
{
    const char* name;
    QString link;
    QUrl::FormattingOptions options;
    QString shown;
};

class OutsideTextLink : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(OutsideTextLink, ShowsNoUserInformationQueryOrFragment)
{
    const LinkCase& c = GetParam();
    EXPECT_EQ(OutsideText::forLink(c.link, c.options).toStdString(), c.shown.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextLink,
    ::testing::Values(
        LinkCase { "WebPage", "https://op:secret@example.com/guide?user=op#access_token=t0ken",
                   QUrl::PrettyDecoded, "https://example.com/guide" },
        // An "@" in a path is no user information.
        LinkCase { "AtInAWebPath", "https://example.com/@scope/guide", QUrl::PrettyDecoded,
                   "https://example.com/@scope/guide" },
        LinkCase { "AtInALocalPath", "file:///home/op@site/guide.pdf", QUrl::PreferLocalFile,
                   "/home/op@site/guide.pdf" },
        // Without "//" the user information reads as the path.
        LinkCase { "MailWithAPassword", "mailto:op:pw@example.com?subject=s", QUrl::PrettyDecoded,
                   "mailto:example.com" },
        LinkCase { "WebWithoutSlashes", "https:user:pw@host/x?token=t#f", QUrl::PrettyDecoded,
                   "https:host/x" },
        LinkCase { "CapitalsWithoutSlashes", "HTTPS:user:pw@host/x", QUrl::PrettyDecoded, "https:host/x" },
        LinkCase { "MoreSlashes", "https:////u:pw@host/x", QUrl::PrettyDecoded, "https://host/x" },
        LinkCase { "Backslashes", "https:\\\\u:pw@host/x", QUrl::PrettyDecoded, "https:\\\\host/x" },
        LinkCase { "EscapedSlashes", "file:%2F%2Fu:pw@host/x", QUrl::PrettyDecoded, "file://host/x" },
        LinkCase { "ControlCharacterWithoutSlashes", "https:u:pw@\x1b[2Jhost?token=t", QUrl::PrettyDecoded,
                   "https:\\x1b[2Jhost" },
        // A link text taken for a path under a folder: its "?" and "#" are
        // escaped in the path.
        LinkCase { "CapitalSchemeInAPath", "file:///docs/HTTPS://u:pw@host/x%3Ftoken=t%23f",
                   QUrl::PrettyDecoded, "file:///docs/HTTPS://host/x" },
        LinkCase { "MailInAPath", "file:///docs/mailto:op:pw@example.com%3Fsubject=s", QUrl::PrettyDecoded,
                   "file:///docs/mailto:example.com" },
        LinkCase { "WebWithoutSlashesInAPath", "file:///docs/https:user:pw@host/x", QUrl::PrettyDecoded,
                   "file:///docs/https:host/x" },
        LinkCase { "LocalFileNamedAsALink", "file:///docs/HTTPS:/u:pw@host/x%3Ftoken=t%23f",
                   QUrl::PreferLocalFile, "/docs/HTTPS:/host/x" },
        LinkCase { "LinkInAWebPath", "https://example.com/go/https:u:pw@evil/x", QUrl::PrettyDecoded,
                   "https://example.com/go/https:evil/x" },
        // A raw "#" or "?" in a password: the "@" after it still ends the
        // user information.
        LinkCase { "FragmentMarkInAPassword", "https://op:s3cr#t@host/doc", QUrl::PrettyDecoded,
                   "https://host/doc" },
        LinkCase { "QueryMarkInAPassword", "https://op:pa?ss@host/doc", QUrl::PrettyDecoded,
                   "https://host/doc" },
        LinkCase { "FragmentMarkInAPasswordInAPath", "file:///docs/HTTPS://op:p%23w@host/x",
                   QUrl::PrettyDecoded, "file:///docs/HTTPS://host/x" },
        // A "/" in a password: an authority of a name and something that is
        // no port runs on to the "@".
        LinkCase { "SlashInAPassword", "https://op:pa/ss@host/doc", QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "SlashInAPasswordWithAQueryAndAFragment", "https://op:pa/ss@host/doc?x#y",
                   QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "EscapedSlashInAPassword", "https://op:p%2Fw@host/doc", QUrl::PrettyDecoded,
                   "https://host/doc" },
        LinkCase { "EscapedSlashInAPasswordInAPath", "file:///docs/HTTPS://op:p%2Fw@host/x",
                   QUrl::PrettyDecoded, "file:///docs/HTTPS://host/x" },
        // A port ends the authority: an "@" in the path after it is shown.
        LinkCase { "PortAndAtInAPath", "https://host:8080/a@b.pdf", QUrl::PrettyDecoded,
                   "https://host:8080/a@b.pdf" },
        LinkCase { "PortAndAtInAWebPath", "https://example.com:8443/@scope/guide", QUrl::PrettyDecoded,
                   "https://example.com:8443/@scope/guide" },
        LinkCase { "AddressLiteralPortAndAtInAPath", "https://[::1]:8080/docs/@scope", QUrl::PrettyDecoded,
                   "https://[::1]:8080/docs/@scope" },
        // An address literal with a zone keeps its host: the "@" in its path
        // is no user information.
        LinkCase { "AddressLiteralWithAZone", "https://[fe80::1%25eth0]/docs/@scope/pkg", QUrl::PrettyDecoded,
                   "https://[fe80::1%25eth0]/docs/@scope/pkg" },
        LinkCase { "AddressLiteralWithAZoneAndAPort", "https://[fe80::1%25eth0]:8080/docs/@scope",
                   QUrl::PrettyDecoded, "https://[fe80::1%25eth0]:8080/docs/@scope" },
        LinkCase { "AddressLiteralWithAZoneInAPath", "file:///docs/https://[fe80::1%25eth0]/x/@y",
                   QUrl::PrettyDecoded, "file:///docs/https://[fe80::1%25eth0]/x/@y" },
        // A port ends the host before a "#" or "?" as before a "/": an "@"
        // in the fragment or query after it is none of the user information.
        LinkCase { "PortAndAtInAFragment", "https://host:8080#sec@x", QUrl::PrettyDecoded,
                   "https://host:8080" },
        LinkCase { "PortAndAtInAQuery", "https://host:8080?mail=op@example.com", QUrl::PrettyDecoded,
                   "https://host:8080" },
        LinkCase { "DigitsBeforeAFragmentMarkAndAnAt", "https://op:12#t@host/doc?token=t",
                   QUrl::PrettyDecoded, "https://op:12" },
        // The "@" after the host ends the user information, not one in the
        // fragment.
        LinkCase { "PasswordAndAtInAFragment", "https://op:pw@host#x@evil/doc", QUrl::PrettyDecoded,
                   "https://host" },
        // Whatever stands before a link, also characters a scheme may hold.
        LinkCase { "DigitAndDotBeforeTheScheme", "1.https://op:s3cret@host/doc", QUrl::PrettyDecoded,
                   "1.https://host/doc" },
        LinkCase { "MinusBeforeTheScheme", "-https://op:s3cret@host/doc", QUrl::PrettyDecoded,
                   "-https://host/doc" },
        LinkCase { "DigitBeforeTheSchemeInAPath", "file:///srv/docs/2https://op:s3cret@host/x",
                   QUrl::PrettyDecoded, "file:///srv/docs/2https://host/x" },
        LinkCase { "PlusBeforeTheSchemeInAWebPath", "https://host/mirror/+https://op:s3cret@h2/x",
                   QUrl::PrettyDecoded, "https://host/mirror/+https://h2/x" },
        // An escaped "@", "#", "?" or "/" in a user name or a password (a
        // mail address as the user name) is a character of it: the "@"
        // written after it ends the user information.
        LinkCase { "EscapedAtAndFragmentMarkInALinkInAWebPath",
                   "https://mirror.example.com/get/https://me%40corp.com:s3cret%23x@host/doc",
                   QUrl::PrettyDecoded, "https://mirror.example.com/get/https://host/doc" },
        LinkCase { "EscapedAtAndFragmentMarkInALinkInALocalPath",
                   "file:///srv/docs/https://me%40corp.com:s3cret%23x@host/doc", QUrl::PrettyDecoded,
                   "file:///srv/docs/https://host/doc" },
        LinkCase { "EscapedAtAndQueryMarkInALinkInAWebPath",
                   "https://mirror.example.com/get/https://me%40corp.com:s3cret%3Fx@host/doc",
                   QUrl::PrettyDecoded, "https://mirror.example.com/get/https://host/doc" },
        LinkCase { "EscapedAtAndSlashInALinkInAWebPath",
                   "https://mirror.example.com/get/https://me%40corp.com:s3cret%2Fx@host/doc",
                   QUrl::PrettyDecoded, "https://mirror.example.com/get/https://host/doc" },
        LinkCase { "EscapedAtAndQueryMarkInALinkInALocalPath",
                   "file:///srv/docs/https://me%40corp.com:s3cret%3Fx@host/doc", QUrl::PreferLocalFile,
                   "/srv/docs/https://host/doc" },
        // An escaped "@" in a user name is a character of it, never its end:
        // a raw "#", "?" or "/" after it in the password does not end the
        // user information either, and the "@" written after that does.
        LinkCase { "EscapedAtAndRawFragmentMarkInAPassword", "https://me%40corp.com:s3cret#x@host/doc",
                   QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "EscapedAtAndRawQueryMarkInAPassword", "https://me%40corp.com:s3cret?x@host/doc",
                   QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "EscapedAtAndRawSlashInAPassword", "https://me%40corp.com:s3cret/x@host/doc",
                   QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "EscapedAtAndRawFragmentMarkInALinkInALocalPath",
                   "file:///srv/docs/https://me%40corp.com:s3cret#x@host/doc", QUrl::PrettyDecoded,
                   "file:///srv/docs/https://host/doc" },
        LinkCase { "EscapedAtAndRawQueryMarkInALinkInALocalPath",
                   "file:///srv/docs/https://me%40corp.com:s3cret?x@host/doc", QUrl::PreferLocalFile,
                   "/srv/docs/https://host/doc" },
        LinkCase { "EscapedAtAndRawSlashInALinkInALocalPath",
                   "file:///srv/docs/https://me%40corp.com:s3cret/x@host/doc", QUrl::PrettyDecoded,
                   "file:///srv/docs/https://host/doc" },
        // Nor does an escaped "@" before an address literal end a password
        // in a link in a path: "[fe80::1]%2Fx" is a part of the password.
        LinkCase { "EscapedAtBeforeAnAddressLiteralInALinkInAPath",
                   "file:///docs/https://op:pw%40[fe80::1]%2Fx@host/doc", QUrl::PrettyDecoded,
                   "file:///docs/https://host/doc" },
        // An address literal keeps its host whatever follows it, and no
        // link starts inside it.
        LinkCase { "AddressLiteralPortAndAtInAQuery", "https://[2001:db8::1]:443?a@b", QUrl::PrettyDecoded,
                   "https://[2001:db8::1]:443" },
        LinkCase { "AddressLiteralAndAtInAFragment", "https://[fe80::1]#a@b", QUrl::PrettyDecoded,
                   "https://[fe80::1]" },
        LinkCase { "AddressLiteralAfterAPasswordAndAtInAQuery", "https://op:pw@[fe80::1]?a@b",
                   QUrl::PrettyDecoded, "https://[fe80::1]" },
        LinkCase { "AddressLiteralAndAtInAnEscapedQueryInAPath", "file:///docs/https://[fe80::1]%3Fa@b",
                   QUrl::PrettyDecoded, "file:///docs/https://[fe80::1]" },
        LinkCase { "AddressLiteralAfterAPasswordAndAtInAnEscapedFragmentInAPath",
                   "file:///docs/https://op:pw@[fe80::1%25eth0]%23a@b", QUrl::PrettyDecoded,
                   "file:///docs/https://[fe80::1%25eth0]" },
        // A user name alone, as a token often is, goes from a link with "//".
        LinkCase { "NameAlone", "https://TOKEN@host/doc", QUrl::PrettyDecoded, "https://host/doc" },
        LinkCase { "NameAloneInAPath", "file:///docs/https://TOKEN@host/x.pdf", QUrl::PrettyDecoded,
                   "file:///docs/https://host/x.pdf" },
        LinkCase { "NameAloneWithoutAScheme", "//ghp_TOKEN123@docs.example.com/guide.pdf",
                   QUrl::PrettyDecoded, "//docs.example.com/guide.pdf" },
        LinkCase { "NameAloneAfterADigit", "1.https://TOKEN@host/doc", QUrl::PrettyDecoded,
                   "1.https://host/doc" },
        LinkCase { "QueryMarkInAPasswordWithoutSlashes", "mailto:op:p?w@example.com", QUrl::PrettyDecoded,
                   "mailto:example.com" },
        // An "@" in a link's query or fragment is none of its user
        // information.
        LinkCase { "AtInAQuery", "https://example.com/x?mail=op@example.com#to@me", QUrl::PrettyDecoded,
                   "https://example.com/x" },
        LinkCase { "AtInAQueryOfANoLink", "https://\x1b/x?mail=op@example.com", QUrl::PrettyDecoded,
                   "https://\\x1b/x" },
        // A mailbox without a password is shown whole.
        LinkCase { "Mailbox", "mailto:support@example.com", QUrl::PrettyDecoded,
                   "mailto:support@example.com" },
        LinkCase { "MailboxInAPath", "file:///docs/mailto:support@example.com", QUrl::PrettyDecoded,
                   "file:///docs/mailto:support@example.com" },
        // A text that holds no link is shown whole: local documents whose
        // names hold "#", "?", ":" or "@".
        LinkCase { "LocalDocumentWithAFragmentMark", "file:///srv/Guides%20C%23/guide.pdf",
                   QUrl::PreferLocalFile, "/srv/Guides C#/guide.pdf" },
        LinkCase { "LocalDocumentWithAQueryMark", "file:///srv/docs/What%3F.pdf", QUrl::PreferLocalFile,
                   "/srv/docs/What?.pdf" },
        LinkCase { "LocalDocumentWithAColonAndAnAt", "file:///home/op/docs/v1:final@2x.pdf",
                   QUrl::PreferLocalFile, "/home/op/docs/v1:final@2x.pdf" },
        LinkCase { "LocalDocumentWithColonsAndAnAtInFolders", "file:///srv/a:b:c/d@e.pdf",
                   QUrl::PreferLocalFile, "/srv/a:b:c/d@e.pdf" },
        LinkCase { "Path", "/srv/Guides C#/What?/v1:final@2x.pdf", QUrl::PrettyDecoded,
                   "/srv/Guides C#/What?/v1:final@2x.pdf" }),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Links of every spelling with user information, queries and fragments by
// the thousand, "@" among them: the shown text holds none of it, and the
// line is cut at the bound.
TEST(OutsideText, HugeLinkShowsNoSecret)
{
    const QString secret = QStringLiteral("S3cr3t");
    QString users;
    QString tail;
    for (int i = 0; i < 5000; ++i) {
        users += QStringLiteral("op%1:%2@").arg(i).arg(secret);
        tail += QStringLiteral("?%1=%1#%1@x/").arg(secret);
    }
    const struct
    {
        QString start;
        QString shown; // followed by "host/x"
    } cases[] = {
        { "https://", "https://" },
        { "HTTPS://", "HTTPS://" },
        { "https:", "https:" },
        { "https:////", "https://" },
        { "mailto:", "mailto:" },
        { "file:///docs/HTTPS://", "file:///docs/HTTPS://" },
        { "file:///docs/https:", "file:///docs/https:" },
        { "no link:", "no link:" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.toStdString());
        const QString link = c.start + users + QStringLiteral("host/x") + tail;
        // The escaped forms of a link taken for a path.
        const QString escaped = c.start.startsWith(QLatin1String("file:"))
            ? QString(link)
                  .replace(QLatin1Char('?'), QLatin1String("%3F"))
                  .replace(QLatin1Char('#'), QLatin1String("%23"))
            : link;
        EXPECT_EQ(OutsideText::forLink(escaped).toStdString(),
                  (c.shown + QStringLiteral("host/x")).toStdString());
    }
    // Far past the bound, the line is cut there.
    const QString host = QString(20000, QLatin1Char('h'));
    const QString shown = OutsideText::forLink(QStringLiteral("https:") + users + host + tail);
    EXPECT_EQ(
        shown.toStdString(),
        (QStringLiteral("https:") + host.left(OutsideText::kDefaultBound - 6)
         + QStringLiteral(" [... %1 more characters]").arg(host.size() - (OutsideText::kDefaultBound - 6)))
            .toStdString());
}

// A path of odd names by the hundred thousand, each like a link's user part
// with a query and a fragment, holds no link: shown whole up to the bound.
// Links with a raw "#" or a "/" in their passwords by the thousand: none of
// them shows. Links with ports and an "@" in their paths by the thousand:
// shown whole.
TEST(OutsideText, HugeTextsOfOddNamesAndPasswords)
{
    QString path = QStringLiteral("/srv");
    for (int i = 0; i < 100000; ++i) {
        path += QStringLiteral("/v%1:final@2x?#").arg(i);
    }
    EXPECT_EQ(OutsideText::forLink(path).toStdString(), OutsideText::forLine(path).toStdString());
    EXPECT_EQ(OutsideText::forLink(QUrl::fromLocalFile(path), QUrl::PreferLocalFile).toStdString(),
              OutsideText::forLine(path).toStdString());

    QString links = QStringLiteral("file:///docs");
    for (int i = 0; i < 5000; ++i) {
        links += QStringLiteral("/https://op%1:S3cr#t@host").arg(i);
    }
    const QString shown = OutsideText::forLink(QString(links).replace(QLatin1Char('#'), QLatin1String("%23")),
                                               QUrl::PrettyDecoded, 1 << 20);
    EXPECT_FALSE(shown.contains(QLatin1String("S3cr"))) << shown.left(200).toStdString();
    EXPECT_TRUE(shown.startsWith(QLatin1String("file:///docs/https://host/https://host/")))
        << shown.left(200).toStdString();

    QString slashed;
    QString ports;
    for (int i = 0; i < 5000; ++i) {
        slashed += QStringLiteral("https://op%1:S3cr/t@host/").arg(i);
        ports += QStringLiteral("https://host%1:8080/a@b/").arg(i);
    }
    const struct
    {
        QString link;
        QString start;
    } slashedCases[] = {
        { slashed, QStringLiteral("https://host/https://host/") },
        { QStringLiteral("file:///docs/")
              + QString(slashed).replace(QLatin1String("/t@"), QLatin1String("%2Ft@")),
          QStringLiteral("file:///docs/https://host/https://host/") },
    };
    for (const auto& c : slashedCases) {
        const QString bare = OutsideText::forLink(c.link, QUrl::PrettyDecoded, 1 << 20);
        EXPECT_FALSE(bare.contains(QLatin1String("S3cr"))) << bare.left(200).toStdString();
        EXPECT_TRUE(bare.startsWith(c.start)) << bare.left(200).toStdString();
    }
    const QString bare = OutsideText::forLink(ports, QUrl::PrettyDecoded, 1 << 20);
    EXPECT_TRUE(bare == OutsideText::forLine(ports, 1 << 20)) << bare.left(200).toStdString();
}

// Links by the thousand, each after characters a scheme may hold drawn at
// random (digits, ".", "+", "-", letters), alone, in a local document's path
// and in a web page's path: none of their user names or passwords shows, and
// what stood before each is kept. The same after a run of digits and dots by
// the hundred thousand. Address literals with zones and an "@" in their paths
// by the thousand: shown whole.
TEST(OutsideText, HugeTextsOfLinksAfterSchemeCharacters)
{
    std::mt19937 random(82);
    const QString schemeCharacters = QStringLiteral("0123456789.+-abc");
    QString links;
    QString bare;
    for (int i = 0; i < 5000; ++i) {
        QString before;
        for (int n = random() % 4; n > 0; --n) {
            before += schemeCharacters.at(int(random() % schemeCharacters.size()));
        }
        const QString user
            = i % 2 ? QStringLiteral("op%1:S3cr3t@").arg(i) : QStringLiteral("T0KEN%1@").arg(i);
        links += before + QStringLiteral("https://") + user + QStringLiteral("host/x/");
        bare += before + QStringLiteral("https://host/x/");
    }
    const QString run = QStringLiteral("1.").repeated(50000);
    const struct
    {
        QString link;
        QString shown;
    } cases[] = {
        { links, bare },
        { QStringLiteral("file:///docs/") + links, QStringLiteral("file:///docs/") + bare },
        { QStringLiteral("https://host/mirror/") + links, QStringLiteral("https://host/mirror/") + bare },
        { run + QStringLiteral("https://op:S3cr3t@host/x"), run + QStringLiteral("https://host/x") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.left(40).toStdString());
        const QString shown = OutsideText::forLink(c.link, QUrl::PrettyDecoded, 1 << 20);
        EXPECT_TRUE(shown == c.shown) << shown.left(200).toStdString();
    }

    QString literals;
    for (int i = 0; i < 5000; ++i) {
        literals += QStringLiteral("https://[fe80::%1%25eth0]/docs/@scope/").arg(i + 1, 0, 16);
    }
    const QString shown = OutsideText::forLink(literals, QUrl::PrettyDecoded, 1 << 20);
    EXPECT_TRUE(shown == OutsideText::forLine(literals, 1 << 20)) << shown.left(200).toStdString();
}

// Links by the thousand whose user names and passwords hold escapes of every
// delimiter ("%40", "%23", "%3F", "%2F", "%5C", "%3A", "%25") drawn at random,
// and links whose user names hold an escaped "@" and whose passwords a raw
// "#", "?" or "/" drawn at random, alone, in a local document's path and in a
// web page's path: none of their user names or passwords shows. Address
// literals, with and without zones, ports and user information, by the
// thousand, the last followed by each delimiter, raw and, in a path, escaped,
// and an "@" after it: each keeps its host, and none of their passwords shows.
TEST(OutsideText, HugeTextsOfEscapedUserInformationAndAddressLiterals)
{
    std::mt19937 random(86);
    const QStringList escapes { "%40", "%23", "%3F", "%2F", "%5C", "%3A", "%25" };
    const auto escape = [&] { return escapes.at(int(random() % escapes.size())); };
    QString links;
    QString bare;
    for (int i = 0; i < 5000; ++i) {
        const QString user = i % 3 ? QStringLiteral("me") + escape() + QStringLiteral("corp%1:S3cr").arg(i)
                + escape() + QStringLiteral("t") + escape()
                                   : QStringLiteral("T0KEN") + escape() + QString::number(i);
        links += QStringLiteral("https://") + user + QStringLiteral("@host%1/doc/").arg(i);
        bare += QStringLiteral("https://host%1/doc/").arg(i);
    }
    const QStringList rawDelimiters { "#", "?", "/" };
    QString escapedAtsAndRawDelimiters;
    for (int i = 0; i < 5000; ++i) {
        escapedAtsAndRawDelimiters += QStringLiteral("https://me%40corp%1:S3cr").arg(i)
            + rawDelimiters.at(int(random() % rawDelimiters.size())) + QStringLiteral("t@host%1/doc/").arg(i);
    }
    for (const QString& before : { QString(), QStringLiteral("file:///srv/docs/"),
                                   QStringLiteral("https://mirror.example.com/get/") }) {
        for (const QString& text : { links, escapedAtsAndRawDelimiters }) {
            SCOPED_TRACE((before + text.left(40)).toStdString());
            const QString shown = OutsideText::forLink(before + text, QUrl::PrettyDecoded, 1 << 20);
            EXPECT_TRUE(shown == before + bare) << shown.left(200).toStdString();
        }
    }

    const QStringList literals { "[fe80::1]", "[2001:db8::1]:443", "[fe80::1%25eth0]",
                                 "[fe80::1%25eth0]:8080" };
    const struct
    {
        QString before;
        // How a "/" after a literal is written there.
        QString slash;
        // The delimiters written after the last literal, each followed by an
        // "@".
        QStringList ends;
    } contexts[] = {
        { QString(), QStringLiteral("/"), { "/", "?", "#" } },
        { QStringLiteral("file:///docs/"), QStringLiteral("%2F"), { "/", "%2F", "%5C", "%3F", "%23" } },
        { QStringLiteral("https://mirror.example.com/get/"),
          QStringLiteral("/"),
          { "/", "%2F", "%5C", "%3F", "%23" } },
    };
    for (const auto& c : contexts) {
        QString hosts;
        QString shownHosts;
        for (int i = 0; i < 5000; ++i) {
            const QString& literal = literals.at(i % literals.size());
            const QString user = i % 2 ? QStringLiteral("op%1:S3cr3t@").arg(i) : QString();
            hosts += QStringLiteral("https://") + user + literal + c.slash + QStringLiteral("a@b") + c.slash;
            shownHosts += QStringLiteral("https://") + literal + QStringLiteral("/a@b/");
        }
        for (const QString& literal : literals) {
            for (const QString& end : c.ends) {
                for (const QString& user : { QString(), QStringLiteral("op:S3cr3t@") }) {
                    const QString link = c.before + hosts + QStringLiteral("https://") + user + literal + end
                        + QStringLiteral("a@b");
                    SCOPED_TRACE((c.before + literal + end + user).toStdString());
                    const QString shown = OutsideText::forLink(link, QUrl::PrettyDecoded, 1 << 20);
                    const QString kept = c.before + shownHosts + QStringLiteral("https://") + literal;
                    EXPECT_FALSE(shown.contains(QLatin1String("S3cr3t"))) << shown.right(200).toStdString();
                    // A "?" or "#" cuts the text after the host; the path
                    // after a "/" or "\" is kept.
                    QString path;
                    if (end == QLatin1String("/") || end == QLatin1String("%2F")) {
                        path = QStringLiteral("/a@b");
                    } else if (end == QLatin1String("%5C")) {
                        path = QStringLiteral("%5Ca@b");
                    }
                    EXPECT_TRUE(shown == kept + path) << shown.right(200).toStdString();
                }
            }
        }
    }
}

TEST(OutsideText, BytesAreReadAsUtf8)
{
    EXPECT_EQ(OutsideText::forLine(QByteArray("caf\xc3\xa9\x1b[2J")).toStdString(), "caf\xc3\xa9\\x1b[2J");
    // Invalid UTF-8 becomes the replacement character, never raw bytes.
    EXPECT_EQ(OutsideText::forLine(QByteArray("a\xff")), QString("a") + QChar(0xfffd));
}

} // namespace
