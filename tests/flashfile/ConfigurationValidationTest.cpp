// Validation of a configuration, its documentation link and its detail text.
#include "FlashGroup.h"
#include "FlashParameterValueFile.h"
#include "FlashVariable.h"
#include "ReaderTestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <OutsideText.h>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

// A command that defines a variable for the commands after it, as the
// set-variable kind does.
class DefiningCommand : public FixtureCommand
{
public:
    DefiningCommand(const QString& variable, const QString& text)
        : FixtureCommand(nullptr, text)
        , m_variable(variable)
    {
    }
    void checkCommand(const FlashConfiguration& config, ParameterCheck& check) const override
    {
        FixtureCommand::checkCommand(config, check);
        check.m_kDefined.insert(m_variable);
    }

private:
    QString m_variable;
};

QSharedPointer<FlashParameter> variable(const QString& key, const QVariant& initial)
{
    return QSharedPointer<FlashParameter>(
        new FlashVariable(key, key, QSharedPointer<FlashCommand>(), initial, QRegExp(), "x", "d"));
}

// A chosen option is refused with the reader's text, the one the
// configuration reader logs for the same choice.
TEST(ConfigurationValidationTest, FirstErrorOfChoicesAndReferences)
{
    const QString missing = QDir::toNativeSeparators(QDir::temp().absoluteFilePath("vq-no-such-image.bin"));
    std::map<QString, FlashParameterValueFile*> files { { "m",
                                                          new FlashParameterValueFile("m", missing, "M") } };
    const QSharedPointer<FlashParameter> image(new FlashParameter("img", "Image", files));
    const QSharedPointer<FlashParameter> one = stringParameter("p", { { "a", "1" } });
    const QSharedPointer<FlashParameter> two = stringParameter("two", { { "x", "1" }, { "y", "2" } });
    const QSharedPointer<FlashParameter> unset = variable("v", QVariant());
    const QSharedPointer<FlashParameter> preset = variable("w", 0);
    const ParameterMap parameters = parameterMap({ image, one, two, unset, preset });

    const struct
    {
        const char* name;
        std::map<QString, QString> choices;
        std::vector<QSharedPointer<FlashCommand>> commands;
        QString error;
    } cases[] = {
        { "valid", { { "two", "y" } }, { command("${p} ${two} ${w}") }, QString() },
        { "unknown option", { { "p", "b" } }, {}, "Invalid parameter value 'b' for p" },
        { "unknown parameter before any command",
          { { "q", "a" } },
          { command("${nope}") },
          "Invalid parameter key q" },
        { "chosen file missing, used by no command",
          { { "img", "m" } },
          {},
          "Invalid parameter img : " + missing + " not found" },
        { "two options, no choice",
          {},
          { command("${two}") },
          "A value for the parameter 'two' must be specified in configuration 'conf'." },
        { "variable set later",
          {},
          { command("${v}"), QSharedPointer<FlashCommand>(new DefiningCommand("v", "set")) },
          "The variable 'v' value is not defined when first used in configuration 'conf'." },
        { "variable set earlier",
          {},
          { QSharedPointer<FlashCommand>(new DefiningCommand("v", "set")), command("${v}") },
          QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSharedPointer<FlashConfiguration> config = configuration(parameters, c.choices);
        for (const auto& item : c.commands) {
            config->appendCommand(item);
        }
        config->appendCommand(QSharedPointer<FlashCommand>());
        const QString error = config->getError();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.isNull(), c.error.isNull());
        EXPECT_EQ(config->getLoadErrors().value(0), error);
    }
}

// Every reason a reader has to refuse a configuration, in the order a load
// meets them: the choices as the configuration reader checks them (a file
// that is missing too), then every problem of each command, also behind a
// refused choice and behind the command's first problem.
TEST(ConfigurationValidationTest, LoadErrorsListEveryReasonInTheOrderOfALoad)
{
    const QString missing = QDir::toNativeSeparators(QDir::temp().absoluteFilePath("vq-no-such-image.bin"));
    std::map<QString, FlashParameterValueFile*> files { { "m",
                                                          new FlashParameterValueFile("m", missing, "M") } };
    const QSharedPointer<FlashParameter> image(new FlashParameter("img", "Image", files));
    const QSharedPointer<FlashParameter> one = stringParameter("p", { { "a", "1" } });
    const QSharedPointer<FlashParameter> two = stringParameter("two", { { "x", "1" }, { "y", "2" } });
    const ParameterMap parameters = parameterMap({ image, one, two, variable("v", QVariant()) });

    const QSharedPointer<FlashConfiguration> broken
        = configuration(parameters, { { "img", "m" }, { "p", "b" } });
    for (const char* text : { "${nope}", "${v}", "${two}", "${p}", "${p} ${nope} ${v}" }) {
        broken->appendCommand(command(QString::fromLatin1(text)));
    }
    EXPECT_EQ(
        broken->getLoadErrors(),
        (QStringList { "Invalid parameter img : " + missing + " not found",
                       "Invalid parameter value 'b' for p", "Parameter 'nope' not found.",
                       "The variable 'v' value is not defined when first used in configuration 'conf'.",
                       "A value for the parameter 'two' must be specified in configuration 'conf'.",
                       "Parameter 'nope' not found.",
                       "The variable 'v' value is not defined when first used in configuration 'conf'." }));
    // A choice of a parameter the configuration does not know, as the
    // configuration reader says it.
    EXPECT_EQ(configuration(parameters, { { "q", "a" } })->getLoadErrors(),
              QStringList { "Invalid parameter key q" });

    const QSharedPointer<FlashConfiguration> sound = configuration(parameters, { { "two", "y" } });
    sound->appendCommand(command("${p} ${two}"));
    EXPECT_EQ(sound->getLoadErrors(), QStringList());
}

TEST(ConfigurationValidationTest, DocumentationBecomesALink)
{
    RegisteredKinds kinds;
    const QString path = flashFixture("valid/v2.2-documentation.json");
    const QSharedPointer<FlashFileManager> manager = FlashFileManager::loadFromFile(path, true);
    ASSERT_FALSE(manager.isNull());
    const QString folder = QFileInfo(path).absolutePath();
    // A relative path is a file next to the flash file, as a Linux file link.
    EXPECT_EQ(manager->getConfiguration("beta")->getDocumentation(), "file://" + folder + "/doc/beta.html");
    EXPECT_EQ(manager->getConfiguration("Alpha")->getDocumentation(), "https://example.com/alpha");

    const QString oldVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("4.5.6");
    const QSharedPointer<FlashConfiguration> config = configuration();
    const struct
    {
        QString raw;
        QString link;
    } cases[] = {
        { "http://example.com/${appVersion}/guide", "http://example.com/4.5.6/guide" },
        { "/opt/docs/guide.html", "file:///opt/docs/guide.html" },
        // Already a link to a local file.
        { "file:///opt/docs/${appVersion}/guide.html", "file:///opt/docs/4.5.6/guide.html" },
        // Without a file: against the working folder. The scheme is matched in lower case only.
        { "guide.html", "file://" + QDir::currentPath() + "/guide.html" },
        { "HTTPS://example.com/guide", "file://" + QDir::currentPath() + "/HTTPS://example.com/guide" },
        // A relative file: link is a relative path.
        { "file:docs/${appVersion}/guide.html", "file://" + QDir::currentPath() + "/docs/4.5.6/guide.html" },
        // Links of a host, or of another scheme, stay links (the window refuses them).
        { "file://localhost/opt/docs/guide.html", "file://localhost/opt/docs/guide.html" },
        { "file://opt/docs/guide.html", "file://opt/docs/guide.html" },
        { "ftp://operator:S3cr3tPass@host.example/x?token=abcd1234",
          "ftp://operator:S3cr3tPass@host.example/x?token=abcd1234" },
        // A scheme without "//" is a path too.
        { "mailto:op:pw@example.com?subject=s",
          "file://" + QDir::currentPath() + "/mailto:op:pw@example.com%3Fsubject=s" },
        { "https:user:pw@host/x", "file://" + QDir::currentPath() + "/https:user:pw@host/x" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        config->setDocumentation(c.raw);
        EXPECT_EQ(config->getDocumentation(), c.link);
    }
    // Kept after the first call, until the documentation is replaced.
    config->setDocumentation("https://example.com/${appVersion}");
    EXPECT_EQ(config->getDocumentation(), "https://example.com/4.5.6");
    QCoreApplication::setApplicationVersion("9");
    EXPECT_EQ(config->getDocumentation(), "https://example.com/4.5.6");
    config->setDocumentation("https://example.com/${appVersion}");
    EXPECT_EQ(config->getDocumentation(), "https://example.com/9");
    QCoreApplication::setApplicationVersion(oldVersion);
}

TEST(ConfigurationValidationTest, DetailsListTheConfigurationAndItsCommands)
{
    const QSharedPointer<FlashConfiguration> bare(new FlashConfiguration(
        Pos, FlashConfiguration::Disabled, QString(), "N", "D", "B", "doc", true, {}, {}));
    EXPECT_EQ(bare->getDetails(),
              "FlashConfiguration:\nname=N\nstartState=pos\nbrief=B\ndescription=D\ndocumentation=doc\n"
              "hiddenToEndUser=yes");
    // The documentation as any link on a line: no user information, query
    // or fragment, whatever the scheme; escaped and cut.
    const QString hostile = QStringLiteral("https://\x1b[2J") + QString(20000, QLatin1Char('a'));
    const struct
    {
        QString raw;
        QString shown;
    } links[] = {
        { "ftp://operator:S3cr3tPass@host.example/x?token=abcd1234", "ftp://host.example/x" },
        { "https://op:secret@example.com/guide?user=op#access_token=t0ken", "https://example.com/guide" },
        { "file://op:secret@example.com/guide.pdf#page=2", "file://example.com/guide.pdf" },
        // Without "//" the user information is read as the path.
        { "mailto:op:pw@example.com?subject=s", "mailto:example.com" },
        { "https:user:pw@host/x", "https:host/x" },
        // A raw "#" or "?" in a password.
        { "https://op:s3cr#t@host/doc", "https://host/doc" },
        { "https://op:pa?ss@host/doc", "https://host/doc" },
        { "file:///docs/HTTPS://op:p%23w@host/x", "file:///docs/HTTPS://host/x" },
        // A raw or escaped "/" in a password.
        { "https://op:pa/ss@host/doc", "https://host/doc" },
        { "https://op:pa/ss@host/doc?x#y", "https://host/doc" },
        { "https://op:p%2Fw@host/doc", "https://host/doc" },
        { "file:///docs/HTTPS://op:p%2Fw@host/x", "file:///docs/HTTPS://host/x" },
        // A port ends the authority.
        { "https://host:8080/a@b.pdf", "https://host:8080/a@b.pdf" },
        { "https://example.com:8443/@scope/guide", "https://example.com:8443/@scope/guide" },
        // Whatever stands before the link.
        { "1.https://op:s3cret@host/doc", "1.https://host/doc" },
        { "-https://op:s3cret@host/doc", "-https://host/doc" },
        { "file:///srv/docs/2https://op:s3cret@host/x", "file:///srv/docs/2https://host/x" },
        { "https://host/mirror/+https://op:s3cret@h2/x", "https://host/mirror/+https://h2/x" },
        // An address literal with a zone keeps its host, a port before a "#"
        // or "?" its host, and an "@" in the fragment after the host none of
        // the password.
        { "https://[fe80::1%25eth0]/docs/@scope/pkg", "https://[fe80::1%25eth0]/docs/@scope/pkg" },
        { "https://host:8080#sec@x", "https://host:8080" },
        { "https://op:pw@host#x@evil/doc", "https://host" },
        // A user name alone, as a token.
        { "https://TOKEN@host/doc", "https://host/doc" },
        { "file:///docs/https://TOKEN@host/x.pdf", "file:///docs/https://host/x.pdf" },
        { "//ghp_TOKEN123@docs.example.com/guide.pdf", "//docs.example.com/guide.pdf" },
        // No secret: shown whole.
        { "mailto:support@example.com", "mailto:support@example.com" },
        { "/srv/Guides C#/guide.pdf", "/srv/Guides C#/guide.pdf" },
        { "/srv/docs/What?.pdf", "/srv/docs/What?.pdf" },
        { "/home/op/docs/v1:final@2x.pdf", "/home/op/docs/v1:final@2x.pdf" },
        { "https://op:secret@\x1b[2J" + QString(20000, QLatin1Char('a')) + "?token=t0ken",
          OutsideText::forLine(hostile) },
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.raw.left(80).toStdString());
        bare->setDocumentation(link.raw);
        EXPECT_EQ(bare->getDetails().toStdString(),
                  ("FlashConfiguration:\nname=N\nstartState=pos\nbrief=B\ndescription=D\ndocumentation="
                   + link.shown + "\nhiddenToEndUser=yes")
                      .toStdString());
    }

    const QSharedPointer<TestManager> manager = QSharedPointer<TestManager>::create();
    manager->setPlatforms({ CorvaneSoc, DevicePlatform(0), Generic });
    const QSharedPointer<FlashGroup> off(new FlashGroup("off", "Off", "d"));
    const QSharedPointer<FlashConfiguration> config
        = configuration({}, {}, "conf", FlashConfiguration::Disabled);
    config->setFlashFileManager(manager);
    config->attachGroup(off, false);
    config->appendCommand(command("first"));
    config->appendCommand(QSharedPointer<FlashCommand>());
    config->appendCommand(command("second", { 0 }, "off"));
    config->appendCommand(command("third", { 0 }, "unattached"));
    EXPECT_EQ(config->getDetails(),
              "FlashConfiguration:\nname=conf name\nstartState=mos\nbrief=\ndescription=\ndocumentation=\n"
              "hiddenToEndUser=no\nplatforms= corvane_soc generic\nid=conf\n"
              "cmd[0, m=yes, t=no, s=no] first\n"
              "cmd[1, m=yes, t=no, s=yes] second\n"
              "cmd[2, m=yes, t=no, s=yes] third");
    // Older files run commands of groups they do not attach.
    const QSharedPointer<FlashConfiguration> older
        = configuration({}, {}, "old", FlashConfiguration::Enabled);
    older->appendCommand(command("third", { 0 }, "unattached"));
    EXPECT_TRUE(older->getDetails().endsWith("\ncmd[0, m=yes, t=no, s=no] third"));
}

} // namespace
