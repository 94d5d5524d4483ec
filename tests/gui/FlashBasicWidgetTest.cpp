// The Flash page over the fixtures of tests/fixtures/gui: loading flash
// files and archives, the configuration list, the group dialog, the details
// built only for a DEBUG log, drops, the watcher of the loaded file, the
// compact page and documentation links.

#include "GuiTestSupport.h"

#include <FMConst.h>
#include <FlashBasicWidget.h>
#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <LoggerInterface.h>
#include <OutsideText.h>
#include <ToolConst.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

QImage imageOf(const QString& resource)
{
    return QPixmap(resource).toImage();
}

class FlashBasicWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString copy(const QString& name) { return guitest::copyFixture(name, m_folder.path()); }

    template <class T> T* child(const FlashBasicWidget& page, const char* name) const
    {
        T* found = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox* configurations(const FlashBasicWidget& page) const
    {
        return child<QComboBox>(page, "comboBoxCfgs");
    }
    QComboBox* flashFiles(const FlashBasicWidget& page) const
    {
        return child<QComboBox>(page, "comboXmlFlashFile");
    }

    static QStringList texts(const QComboBox* combo)
    {
        QStringList all;
        for (int i = 0; i < combo->count(); ++i) {
            all << combo->itemText(i);
        }
        return all;
    }
    static QStringList keys(const QComboBox* combo)
    {
        QStringList all;
        for (int i = 0; i < combo->count(); ++i) {
            all << combo->itemData(i).toString();
        }
        return all;
    }
    static QStringList strings(const QSignalSpy& spy)
    {
        QStringList all;
        for (const QList<QVariant>& call : spy) {
            all << call.at(0).toString();
        }
        return all;
    }
    static QList<bool> booleans(const QSignalSpy& spy)
    {
        QList<bool> all;
        for (const QList<QVariant>& call : spy) {
            all << call.at(0).toBool();
        }
        return all;
    }

    guitest::FlashPageSettings m_settings;
    QTemporaryDir m_folder;
};

// ---- Loading files and archives ----

TEST_F(FlashBasicWidgetTest, FlashFilesAndArchivesLoad)
{
    const struct
    {
        const char* name;
        QString fixture;
        QString remembered; // the flash-file name remembered from an earlier load
        QStringList entries;
        QString loaded; // relative to the temporary folder
        QString configuration;
    } cases[] = {
        { "a flash file",
          "one-configuration.json",
          "none",
          { "one-configuration.json" },
          "one-configuration.json",
          "Only" },
        { "a zip archive",
          "flash-files.zip",
          "none",
          { "flash.json", "flash.xml", "Second.json" },
          "flash-files/flash.json",
          "From JSON" },
        { "a tgz archive",
          "flash-files.tgz",
          "none",
          { "flash.json", "flash.xml", "Second.json" },
          "flash-files/flash.json",
          "From JSON" },
        { "a tar.gz archive",
          "flash-files.tar.gz",
          "none",
          { "flash.json", "flash.xml", "Second.json" },
          "flash-files/flash.json",
          "From JSON" },
        { "the remembered flash file wins",
          "flash-files.zip",
          "Second.json",
          { "flash.json", "flash.xml", "Second.json" },
          "flash-files/Second.json",
          "Second file" },
        { "the remembered name is compared with its case",
          "flash-files.tgz",
          "second.json",
          { "flash.json", "flash.xml", "Second.json" },
          "flash-files/flash.json",
          "From JSON" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = guitest::copyFixture(c.fixture, folder.path());
        ToolConst::latestXmlFileInLocal = c.remembered;
        FlashBasicWidget page(nullptr);
        QSignalSpy status(&page, &FlashBasicWidget::statusText);
        QSignalSpy valid(&page, &FlashBasicWidget::flashFileChanged);

        page.loadLocalFile(file);

        const QString loaded = QDir(folder.path()).filePath(c.loaded);
        EXPECT_EQ(strings(status),
                  (QStringList { QStringLiteral("Loading ") + QFileInfo(file).fileName()
                                     + QStringLiteral(", please wait ..."),
                                 QStringLiteral("Flash file ") + loaded + QStringLiteral(" [")
                                     + c.configuration + QStringLiteral("] loaded") }));
        ASSERT_FALSE(valid.isEmpty());
        EXPECT_FALSE(valid.first().at(0).toBool());
        EXPECT_TRUE(valid.last().at(0).toBool());
        EXPECT_EQ(texts(flashFiles(page)), c.entries);
        EXPECT_EQ(flashFiles(page)->currentData().toString(), c.entries.size() == 1 ? file : loaded);
        EXPECT_TRUE(flashFiles(page)->isEnabled());
        EXPECT_EQ(child<QLineEdit>(page, "txtArchive")->text(), file);
        EXPECT_EQ(child<QLabel>(page, "checkArchive")->pixmap()->toImage(),
                  imageOf(QStringLiteral(":/icons/icons/weather-clear.png")));
        ASSERT_FALSE(page.getCurrentFlashFile().isNull());
        EXPECT_EQ(page.getCurrentFlashFile()->getName(), c.configuration);
        EXPECT_EQ(page.getCurrentFlashFileId(),
                  loaded + QStringLiteral(" [") + c.configuration + QStringLiteral("]"));
        // What is remembered for the next start.
        EXPECT_EQ(ToolConst::latestArchiveFileInLocal, file);
        EXPECT_EQ(ToolConst::latestXmlFileInLocal, QFileInfo(loaded).fileName());
    }
}

TEST_F(FlashBasicWidgetTest, AFileOfAnotherKindIsRefused)
{
    const QString file = copy(QStringLiteral("not-a-flash-file.txt"));
    FlashBasicWidget page(nullptr);
    guitest::LogLines log(page.getLogHandler());
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    QSignalSpy valid(&page, &FlashBasicWidget::flashFileChanged);

    page.loadLocalFile(file);

    EXPECT_EQ(log.count(LOG_ERROR,
                        QStringLiteral("'") + file
                            + QStringLiteral("' is not a valid flash file or flash archive")),
              1)
        << log.dump().toStdString();
    // The load ends with a status of its own.
    EXPECT_EQ(strings(status),
              (QStringList { QStringLiteral("Loading not-a-flash-file.txt, please wait ..."),
                             QStringLiteral("Failed to load ") + QDir::toNativeSeparators(file)
                                 + QStringLiteral(": not a valid flash file or flash archive") }));
    EXPECT_FALSE(booleans(valid).contains(true));
    EXPECT_EQ(child<QLabel>(page, "checkArchive")->pixmap()->toImage(),
              imageOf(QStringLiteral(":/icons/icons/error.png")));
    EXPECT_FALSE(configurations(page)->isEnabled());
    EXPECT_FALSE(flashFiles(page)->isEnabled());
    EXPECT_EQ(flashFiles(page)->count(), 0);
    EXPECT_TRUE(child<QPushButton>(page, "browseArchive")->isEnabled());
    EXPECT_TRUE(page.getCurrentFlashFile().isNull());
    EXPECT_TRUE(page.getCurrentFlashFileId().isNull());
}

TEST_F(FlashBasicWidgetTest, AnUnpackedArchiveIsReusedWithoutRunning7zWhenAlwaysUnzipIsOff)
{
    const QString archive = copy(QStringLiteral("flash-files.zip"));
    FlashBasicWidget page(nullptr);
    page.loadLocalFile(archive);
    ASSERT_FALSE(page.getCurrentFlashFile().isNull());

    // Without 7z on the PATH an unpacking would fail.
    FMConst::ALWAYS_UNZIP_FLAG = false;
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    page.loadLocalFile(archive);
    qputenv("PATH", savedPath);

    ASSERT_FALSE(page.getCurrentFlashFile().isNull());
    EXPECT_EQ(page.getCurrentFlashFile()->getName(), QStringLiteral("From JSON"));
    EXPECT_EQ(texts(flashFiles(page)), (QStringList { "flash.json", "flash.xml", "Second.json" }));
}

TEST_F(FlashBasicWidgetTest, ASecondLoadDuringAnUnpackIsIgnored)
{
    const QString archive = copy(QStringLiteral("flash-files.tgz"));
    const QString other = copy(QStringLiteral("one-configuration.json"));
    FlashBasicWidget page(nullptr);
    guitest::LogLines log(page.getLogHandler());
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    bool secondTried = false;
    QTimer::singleShot(0, &page, [&] {
        secondTried = true;
        page.loadLocalFile(other);
    });

    page.loadLocalFile(archive);

    ASSERT_TRUE(secondTried);
    EXPECT_EQ(log.count(LOG_WARNING, QStringLiteral("Another file is already loading. Ignore this new load")),
              1);
    EXPECT_EQ(child<QLineEdit>(page, "txtArchive")->text(), archive);
    EXPECT_EQ(texts(flashFiles(page)), (QStringList { "flash.json", "flash.xml", "Second.json" }));
    EXPECT_EQ(page.getCurrentFlashFile()->getName(), QStringLiteral("From JSON"));
    EXPECT_EQ(status.count(), 2);
}

// The freshness of an unpacked folder: the archive it was unpacked from is
// compared with the one chosen now.
TEST_F(FlashBasicWidgetTest, AnUpdatedArchiveIsUnpackedAgainAndAReusedFolderSaysWhereItCameFrom)
{
    FMConst::ALWAYS_UNZIP_FLAG = false;
    const QString archive = copy(QStringLiteral("flash-files.zip"));
    const QString folder = QDir(m_folder.path()).filePath(QStringLiteral("flash-files"));
    FlashBasicWidget page(nullptr);
    guitest::LogLines log(page.getLogHandler());

    page.loadLocalFile(archive);
    ASSERT_FALSE(page.getCurrentFlashFile().isNull());
    page.loadLocalFile(archive);
    EXPECT_EQ(log.countStartingWith(
                  LOG_INFO, QStringLiteral("Using ") + folder + QStringLiteral(" unpacked from ") + archive),
              1)
        << log.dump().toStdString();

    // A later build under the same name.
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::copy(guitest::guiFixture(QStringLiteral("flash-files-updated.zip")), archive));
    page.loadLocalFile(archive);
    ASSERT_FALSE(page.getCurrentFlashFile().isNull());
    EXPECT_EQ(page.getCurrentFlashFile()->getName(), QStringLiteral("Updated build"));
    EXPECT_EQ(texts(flashFiles(page)), (QStringList { "flash.json" }));
}

// ---- Configurations ----

TEST_F(FlashBasicWidgetTest, ConfigurationsAreListedInKeyOrderAndTheRememberedOrDefaultIsSelected)
{
    const struct
    {
        const char* name;
        QString remembered;
        QString selected;
        QString tooltip;
    } cases[] = {
        { "nothing remembered", "none", "B", "Second" },
        { "a remembered key of this file", "C", "C", "Third" },
        { "a key of another file", "other", "B", "Second" },
    };
    const QString file = copy(QStringLiteral("three-configurations.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolConst::latestFlashConfigInLocal = c.remembered;
        FlashBasicWidget page(nullptr);
        page.loadLocalFile(file);
        const QComboBox* combo = configurations(page);
        EXPECT_EQ(keys(combo), (QStringList { "A", "B", "C" }));
        EXPECT_EQ(texts(combo), (QStringList { "Alpha", "Bravo", "Charlie" }));
        EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("First"));
        EXPECT_EQ(combo->currentData().toString(), c.selected);
        EXPECT_EQ(combo->toolTip(), c.tooltip);
        EXPECT_TRUE(combo->isEnabled());
        ASSERT_FALSE(page.getCurrentFlashFile().isNull());
        EXPECT_EQ(page.getCurrentFlashFile()->getID(), c.selected);
        EXPECT_EQ(ToolConst::latestFlashConfigInLocal, c.selected);
    }
}

TEST_F(FlashBasicWidgetTest, HiddenConfigurationsAreSkippedUnlessDefault)
{
    const QString file = copy(QStringLiteral("hidden-configurations.json"));
    FlashBasicWidget page(nullptr);
    guitest::LogLines log(page.getLogHandler());
    page.loadLocalFile(file);
    EXPECT_EQ(keys(configurations(page)), (QStringList { "A", "C" }));
    EXPECT_EQ(page.getCurrentFlashFile()->getID(), QStringLiteral("A"));
    EXPECT_EQ(log.count(LOG_DEBUG, QStringLiteral("Configuration \"Bravo\" ignored")), 1);
    EXPECT_EQ(
        log.count(LOG_DEBUG, QStringLiteral("\"hiddenToEndUser\" flag is ignored on default configuration")),
        1);
}

TEST_F(FlashBasicWidgetTest, ASingleConfigurationIsCurrentInADisabledCombo)
{
    const QString file = copy(QStringLiteral("one-configuration.json"));
    FlashBasicWidget page(nullptr);
    QSignalSpy valid(&page, &FlashBasicWidget::flashFileChanged);
    page.loadLocalFile(file);
    EXPECT_FALSE(configurations(page)->isEnabled());
    EXPECT_EQ(configurations(page)->count(), 1);
    ASSERT_FALSE(valid.isEmpty());
    EXPECT_TRUE(valid.last().at(0).toBool());
    EXPECT_EQ(page.getCurrentFlashFile()->getID(), QStringLiteral("only"));
}

TEST_F(FlashBasicWidgetTest, PickingAnotherConfigurationMakesItCurrentAndRemembersIt)
{
    const QString file = copy(QStringLiteral("three-configurations.json"));
    FlashBasicWidget page(nullptr);
    page.loadLocalFile(file);
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    QSignalSpy valid(&page, &FlashBasicWidget::flashFileChanged);

    configurations(page)->setCurrentIndex(0);

    EXPECT_EQ(page.getCurrentFlashFile()->getID(), QStringLiteral("A"));
    EXPECT_EQ(strings(status),
              (QStringList { QStringLiteral("Flash file ") + file + QStringLiteral(" [Alpha] loaded") }));
    EXPECT_EQ(booleans(valid), (QList<bool> { true }));
    EXPECT_EQ(page.getCurrentFlashFileId(), file + QStringLiteral(" [Alpha]"));
    EXPECT_EQ(ToolConst::latestFlashConfigInLocal, QStringLiteral("A"));
    // A has no groups.
    EXPECT_FALSE(child<QToolButton>(page, "toolButton_FlashGroups")->isEnabled());

    // Entering the page applies the current configuration again.
    page.onEnter();
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(booleans(valid), (QList<bool> { true, true }));
}

TEST_F(FlashBasicWidgetTest, TheGroupDialog)
{
    const struct
    {
        const char* name;
        bool radioBefore;
        std::vector<std::function<void(QWidget*)>> answers;
        bool radioAfter;
        bool announced;
    } cases[] = {
        { "OK applies an unchecked group",
          true,
          { [](QWidget* dialog) {
              QCheckBox* radio = dialog->findChild<QCheckBox*>(QStringLiteral("radio"));
              ASSERT_NE(radio, nullptr);
              EXPECT_TRUE(radio->isChecked());
              radio->setChecked(false);
              guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
          } },
          false,
          true },
        { "Restore Defaults then OK applies the defaults",
          false,
          { [](QWidget* dialog) {
               guitest::ModalAnswerer::click(dialog, QStringLiteral("Restore Defaults"));
           },
            [](QWidget* dialog) {
                QCheckBox* radio = dialog->findChild<QCheckBox*>(QStringLiteral("radio"));
                ASSERT_NE(radio, nullptr);
                EXPECT_TRUE(radio->isChecked());
                guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
            } },
          true,
          true },
        { "Restore Defaults then Cancel changes nothing",
          false,
          { [](QWidget* dialog) {
               guitest::ModalAnswerer::click(dialog, QStringLiteral("Restore Defaults"));
           },
            [](QWidget* dialog) { guitest::ModalAnswerer::click(dialog, QStringLiteral("Cancel")); } },
          false,
          false },
    };
    const QString file = copy(QStringLiteral("three-configurations.json"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashBasicWidget page(nullptr);
        page.loadLocalFile(file);
        const QSharedPointer<FlashConfiguration> configuration = page.getCurrentFlashFile();
        ASSERT_EQ(configuration->getID(), QStringLiteral("B"));
        configuration->setGroupEnabled(QStringLiteral("radio"), c.radioBefore);
        QSignalSpy valid(&page, &FlashBasicWidget::flashFileChanged);
        guitest::ModalAnswerer answers;
        for (const auto& answer : c.answers) {
            answers.then(answer);
        }

        QToolButton* groups = child<QToolButton>(page, "toolButton_FlashGroups");
        ASSERT_TRUE(groups->isEnabled());
        groups->click();

        EXPECT_EQ(answers.answered(), int(c.answers.size()));
        EXPECT_EQ(configuration->getGroups().at(QStringLiteral("radio")).m_bEnabled, c.radioAfter);
        EXPECT_FALSE(configuration->getGroups().at(QStringLiteral("extra")).m_bEnabled);
        EXPECT_EQ(booleans(valid), c.announced ? QList<bool> { true } : QList<bool>());
    }
}

// A command kind whose details count how often they are built: a
// configuration's details build the details of each of its commands.
class DetailsCountedCommand : public FlashCommand
{
public:
    static int s_built;

    // Enters the kind into the command registry once per process.
    static void registerKind()
    {
        static const bool registered = addCommandFactory("details-counted", &DetailsCountedCommand::create);
        (void)registered;
    }

    QString getDetails(const FlashConfiguration& p_kConfiguration) const override
    {
        ++s_built;
        return FlashCommand::getDetails(p_kConfiguration);
    }
    QString getLogCommand(const SharedPointer<FlashRunner>&) const override { return QString(); }
    QString getLogCommand(const FlashConfiguration&) const override { return QString(); }
    FlashTypes::CommandType getType() const override { return FlashTypes::Shell; }
    bool isMandatory() const override { return true; }
    unsigned long long getTimeout() const override { return 0; }
    JsonObject toJson() const override { return getJsonBase(); }
    QString getToolId() const override { return QStringLiteral("details-counted"); }
    QString getToolParameters() const override { return QString(); }
    QSharedPointer<FlashCommand> clone() const override
    {
        return QSharedPointer<FlashCommand>(new DetailsCountedCommand(*this));
    }
    int performCommand(const SharedPointer<FlashRunner>&, const SharedPointer<FlashDevice2>&,
                       unsigned long long, QString&) const override
    {
        return PerformError;
    }
    JsonObjectList getJsonEditorInterfaceImpl() const override { return getJsonEditorInterfaceTemplate(); }

private:
    static FlashCommand* create(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
    {
        FlashCommandData* data = getCommandData(p_kVersion, p_kEntry);
        return data != nullptr ? new DetailsCountedCommand(data) : nullptr;
    }
    explicit DetailsCountedCommand(FlashCommandData* p_pkData)
        : FlashCommand(p_pkData)
    {
    }
    DetailsCountedCommand(const DetailsCountedCommand&) = default;
};

int DetailsCountedCommand::s_built = 0;

// The application log at a level: it writes the lines up to its level, and
// records every line handed to it.
class LevelLog : public LoggerInterface
{
public:
    explicit LevelLog(Logger::LogLevel p_eLevel)
        : LoggerInterface(nullptr)
        , m_eLevel(p_eLevel)
    {
    }
    QStringList handed;

protected:
    bool acceptsLevel(Logger::LogLevel p_eLevel) const override { return int(p_eLevel) <= int(m_eLevel); }
    void write(Logger::LogLevel, QDateTime, const QString&, const QString&,
               const QString& p_sMessage) override
    {
        handed << p_sMessage;
    }

private:
    Logger::LogLevel m_eLevel;
};

// A configuration's details walk all its commands (a file may hold 200,000):
// wherever the page logs them (the load, a configuration picked, the group
// dialog), it builds them for a log that writes DEBUG lines, once, and for a
// log at INFO not at all.
TEST_F(FlashBasicWidgetTest, TheConfigurationDetailsAreBuiltOnlyForADebugLog)
{
    DetailsCountedCommand::registerKind();
    const QString file = copy(QStringLiteral("details-counted.json"));
    using Act = std::function<void(FlashBasicWidget&, LevelLog&)>;
    const struct
    {
        const char* name;
        Act act;
    } places[] = {
        { "the load",
          [&file](FlashBasicWidget& page, LevelLog& log) {
              log.bind(page);
              page.loadLocalFile(file);
          } },
        { "a configuration picked",
          [&file, this](FlashBasicWidget& page, LevelLog& log) {
              page.loadLocalFile(file);
              log.bind(page);
              DetailsCountedCommand::s_built = 0;
              configurations(page)->setCurrentIndex(configurations(page)->findData(QStringLiteral("A")));
          } },
        { "the group dialog",
          [&file, this](FlashBasicWidget& page, LevelLog& log) {
              page.loadLocalFile(file);
              // B has groups.
              configurations(page)->setCurrentIndex(configurations(page)->findData(QStringLiteral("B")));
              log.bind(page);
              DetailsCountedCommand::s_built = 0;
              guitest::ModalAnswerer answers;
              answers.thenClick(QStringLiteral("OK"));
              child<QToolButton>(page, "toolButton_FlashGroups")->click();
              EXPECT_EQ(answers.answered(), 1);
          } },
    };
    for (const auto& place : places) {
        for (const Logger::LogLevel level : { Logger::DEBUG, Logger::INFO }) {
            SCOPED_TRACE(std::string(place.name) + (level == Logger::DEBUG ? " at DEBUG" : " at INFO"));
            const int expected = level == Logger::DEBUG ? 1 : 0;
            // Each load selects the default configuration, B.
            ToolConst::latestFlashConfigInLocal = QStringLiteral("none");
            FlashBasicWidget page(nullptr);
            LevelLog log(level);
            DetailsCountedCommand::s_built = 0;
            place.act(page, log);
            EXPECT_EQ(DetailsCountedCommand::s_built, expected);
            const QSharedPointer<FlashConfiguration> configuration = page.getCurrentFlashFile();
            ASSERT_TRUE(configuration);
            EXPECT_EQ(log.handed.count(configuration->getDetails()), expected)
                << log.handed.join(QLatin1Char('\n')).toStdString();
        }
    }
}

// ---- Drops ----

TEST_F(FlashBasicWidgetTest, ADropLoadsItsFirstFlashFileOrArchive)
{
    const QString text = copy(QStringLiteral("not-a-flash-file.txt"));
    const QString file = copy(QStringLiteral("one-configuration.json"));
    FlashBasicWidget page(nullptr);
    QLineEdit* line = child<QLineEdit>(page, "txtArchive");
    EXPECT_TRUE(line->acceptDrops());

    QMimeData refused;
    refused.setUrls(
        { QUrl::fromLocalFile(text), QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("gone.json"))) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &refused, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(line, &enter);
    EXPECT_EQ(enter.dropAction(), Qt::IgnoreAction);
    EXPECT_FALSE(page.allowFileDrop(&enter));

    QMimeData three;
    three.setUrls({ QUrl::fromLocalFile(text), QUrl(QStringLiteral("https://example.com/flash.json")),
                    QUrl::fromLocalFile(file) });
    QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &three, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(page.allowFileDrop(&drop));
    QCoreApplication::sendEvent(line, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(line->text(), file);
    ASSERT_FALSE(page.getCurrentFlashFile().isNull());
    EXPECT_EQ(page.getCurrentFlashFile()->getID(), QStringLiteral("only"));

    EXPECT_FALSE(page.allowFileDrop(nullptr));
}

// ---- The loaded file on disk ----

TEST_F(FlashBasicWidgetTest, AChangedFileAsksTheReloadQuestionOnAVisiblePageOnly)
{
    const QString file = copy(QStringLiteral("one-configuration.json"));
    FlashBasicWidget page(nullptr);
    guitest::LogLines log(page.getLogHandler());
    page.loadLocalFile(file);
    EXPECT_EQ(log.count(LOG_DEBUG, QStringLiteral("Monitoring ") + file), 1);

    // Hidden (another page is shown): the notice is ignored. A question
    // would be answered, so the test cannot hang.
    {
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("No"));
        QMetaObject::invokeMethod(&page, "do_localFileChanged", Q_ARG(QString, file));
        EXPECT_EQ(answers.answered(), 0);
    }

    // Shown: the watcher's notice brings the question; No keeps everything.
    page.show();
    {
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("No"));
        QFile changed(file);
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("\n");
        changed.close();
        ASSERT_TRUE(vqtest::waitUntil([&] { return answers.answered() == 1; }));
        ASSERT_EQ(answers.texts().size(), 1);
        EXPECT_EQ(answers.texts().at(0),
                  QStringLiteral("Flash file in local tab has changed on disk since it was "
                                 "loaded.\nDo you want to reload it?"));
    }
    EXPECT_EQ(log.count(LOG_WARNING,
                        QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(file)),
              1);
    EXPECT_EQ(page.getCurrentFlashFile()->getID(), QStringLiteral("only"));

    // Yes reloads the file.
    QSignalSpy status(&page, &FlashBasicWidget::statusText);
    {
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("Yes"));
        QMetaObject::invokeMethod(&page, "do_localFileChanged", Q_ARG(QString, file));
        EXPECT_EQ(answers.answered(), 1);
    }
    EXPECT_EQ(strings(status).value(0), QStringLiteral("Loading one-configuration.json, please wait ..."));
    EXPECT_FALSE(page.getCurrentFlashFile().isNull());

    // A file that is gone: the reload button says so. (Without the watcher,
    // whose notice of the removal would ask its own question meanwhile.)
    page.mainWindowQuit();
    ASSERT_TRUE(QFile::remove(file));
    {
        guitest::ModalAnswerer answers;
        answers.thenClick(QStringLiteral("OK"));
        child<QToolButton>(page, "toolButtonReload")->click();
        EXPECT_EQ(answers.texts(),
                  (QStringList { QStringLiteral("File %1 does not exist anymore").arg(file) }));
    }
    EXPECT_EQ(log.count(LOG_ERROR, QStringLiteral("File %1 does not exist anymore").arg(file)), 1);
}

// While the reload question is open, further notices of the file (here its
// removal) are ignored: the answer looks at the file as it is then, so the
// removal is reported once, in one box over no other.
TEST_F(FlashBasicWidgetTest, NoticesWhileTheReloadQuestionIsOpenAreIgnored)
{
    for (const char* answer : { "Yes", "No" }) {
        SCOPED_TRACE(answer);
        const QString file = copy(QStringLiteral("one-configuration.json"));
        FlashBasicWidget page(nullptr);
        guitest::LogLines log(page.getLogHandler());
        page.loadLocalFile(file);
        page.show();
        const QString missing = QStringLiteral("File %1 does not exist anymore").arg(file);

        guitest::ModalAnswerer answers;
        answers.then([&](QWidget* question) {
            // The file goes while the question is open, and its notice
            // arrives before the answer.
            ASSERT_TRUE(QFile::remove(file));
            QMetaObject::invokeMethod(&page, "do_localFileChanged", Qt::QueuedConnection,
                                      Q_ARG(QString, file));
            QMetaObject::invokeMethod(
                question,
                [question, answer] { guitest::ModalAnswerer::click(question, QString::fromLatin1(answer)); },
                Qt::QueuedConnection);
        });
        // One box for the removal; a second one would be answered too.
        answers.thenClick(QStringLiteral("OK"));
        answers.thenClick(QStringLiteral("OK"));

        // The notices come from the test alone: the watcher's own notice of
        // the removal could come before or after the answer.
        page.mainWindowQuit();
        QMetaObject::invokeMethod(&page, "do_localFileChanged", Q_ARG(QString, file));

        EXPECT_EQ(answers.answered(), 2);
        EXPECT_EQ(answers.texts(), QStringList { missing });
        EXPECT_EQ(
            log.count(LOG_WARNING,
                      QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(file)),
            1);
        EXPECT_EQ(log.count(LOG_ERROR, missing), 1);
    }
}

TEST_F(FlashBasicWidgetTest, TheCompactPageHidesTheFileControlsAndWatchesNothing)
{
    const QString file = copy(QStringLiteral("three-configurations.json"));
    FlashBasicWidget page(true, nullptr);
    guitest::LogLines log(page.getLogHandler());
    for (const char* name : { "txtArchive", "browseArchive", "progressBarLabel", "toolButtonReload",
                              "checkArchive", "label_iconCorvane" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(child<QWidget>(page, name)->isHidden());
    }
    EXPECT_FALSE(child<QLineEdit>(page, "txtArchive")->acceptDrops());
    for (const char* name : { "comboBoxCfgs", "comboXmlFlashFile", "toolButton_FlashGroups" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QWidget>(page, name)->isHidden());
    }

    page.loadLocalFile(file);
    page.show();
    ASSERT_FALSE(page.getCurrentFlashFile().isNull());
    EXPECT_EQ(log.countStartingWith(LOG_DEBUG, QStringLiteral("Monitoring ")), 0);
    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("No"));
    QMetaObject::invokeMethod(&page, "do_localFileChanged", Q_ARG(QString, file));
    EXPECT_EQ(answers.answered(), 0);
}

TEST_F(FlashBasicWidgetTest, TheLastFileIsReloadedAtStartOnlyWhenAskedFor)
{
    const QString file = copy(QStringLiteral("one-configuration.json"));
    const struct
    {
        const char* name;
        bool reload;
        QString latest;
        bool loaded;
    } cases[] = {
        { "the setting off", false, file, false },
        { "no file remembered", true, "none", false },
        { "a file that is gone", true, m_folder.filePath(QStringLiteral("gone.json")), false },
        { "a remembered file", true, file, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolConst::RELOAD_LOCAL_TAB_SETTINGS = c.reload;
        ToolConst::latestArchiveFileInLocal = c.latest;
        FlashBasicWidget page(nullptr);
        QMetaObject::invokeMethod(&page, "reloadLatestFlashFile");
        EXPECT_EQ(!page.getCurrentFlashFile().isNull(), c.loaded);
    }
}

// ---- Documentation ----

// A link that is refused or that the desktop does not open is named at
// WARNING as outside text is shown: escaped, cut, and without its user
// name, password, query and fragment, any of which may hold a secret.
TEST_F(FlashBasicWidgetTest, DocumentationOpensWebPagesAndPlainLocalDocumentsOnly)
{
    const QString folder = copy(QStringLiteral("documentation"));
    const QString script = QDir(folder).filePath(QStringLiteral("docs/run.sh"));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeUser));
    const QString docs = QDir(folder).filePath(QStringLiteral("docs/"));
    const QString guide = QFileInfo(docs + QStringLiteral("guide.pdf")).canonicalFilePath();
    const QString refused = QStringLiteral("Documentation link refused: ");
    const QString notOpened = QStringLiteral("The desktop could not open ");
    // No valid link (a control character in its host), and far longer than
    // a line shows.
    const QString hostile = QStringLiteral("https://\x1b[2J") + QString(20000, QLatin1Char('a'));
    // A plain document whose path reads as a link with a password, a query
    // and a fragment.
    const QString named = QStringLiteral("HTTPS:/op:pw@host/x?token=t#f");
    ASSERT_TRUE(QDir(docs).mkpath(QFileInfo(docs + named).path()));
    ASSERT_TRUE(QFile::copy(guide, docs + named));
    const QString canonicalDocs = QFileInfo(docs).canonicalFilePath();
    // Plain documents whose names hold "#", "?", ":" and "@", named by
    // links that escape them.
    QStringList oddLinks;
    for (const QString& odd : { QStringLiteral("Guides C#/guide.pdf"), QStringLiteral("What?.pdf"),
                                QStringLiteral("v1:final@2x.pdf") }) {
        ASSERT_TRUE(QDir(docs).mkpath(QFileInfo(docs + odd).path()));
        ASSERT_TRUE(QFile::copy(guide, docs + odd));
        oddLinks << QUrl::fromLocalFile(canonicalDocs + QLatin1Char('/') + odd).toString(QUrl::FullyEncoded);
    }

    const struct
    {
        const char* name;
        const char* configuration;
        QString documentation; // replaces the flash file's; empty: the flash file's
        bool button;
        bool desktopOpens; // the desktop has a handler for web and file links
        QString opened; // empty: nothing opened
        QString warning; // the one WARNING, empty for none
    } cases[] = {
        { "a web page", "web", "", true, true, "https://example.com/guide", "" },
        { "a local document", "pdf", "", true, true, QUrl::fromLocalFile(guide).toString(), "" },
        { "a desktop launcher", "launcher", "", true, true, "",
          refused + QUrl::fromLocalFile(docs + QStringLiteral("open.desktop")).toString() },
        { "a script", "script", "", true, true, "", refused + QUrl::fromLocalFile(script).toString() },
        { "no documentation", "plain", "", false, true, "", "" },
        { "a file: link to a local document", "web", QUrl::fromLocalFile(guide).toString(), true, true,
          QUrl::fromLocalFile(guide).toString(), "" },
        { "a file: link to a script", "web", QUrl::fromLocalFile(script).toString(), true, true, "",
          refused + QUrl::fromLocalFile(script).toString() },
        { "a web page the desktop does not open", "web",
          "https://op:secret@example.com/guide?user=op&token=t0ken#access_token=t0ken", true, false, "",
          notOpened + QStringLiteral("https://example.com/guide") },
        { "a refused link with a password and a query", "web",
          "file://op:secret@example.com/guide.pdf?user=op&token=t0ken", true, true, "",
          refused + QStringLiteral("file://example.com/guide.pdf") },
        { "a relative file: link, beside the flash file", "web", QStringLiteral("file:docs/guide.pdf"), true,
          true, QUrl::fromLocalFile(guide).toString(), "" },
        { "a file: link to localhost", "web", QStringLiteral("file://localhost") + guide, true, true,
          QUrl::fromLocalFile(guide).toString(), "" },
        // The first folder of the path read as a host.
        { "a file: link to another host", "web", QStringLiteral("file:/") + guide, true, true, "",
          refused + QStringLiteral("file:/") + guide },
        // A path that exists here: only its host is refused.
        { "a file: link to another host, with a local document's path", "web",
          QStringLiteral("file://otherhost") + guide, true, true, "",
          refused + QStringLiteral("file://otherhost") + guide },
        // Not links: paths beside the flash file, refused as no document
        // is there.
        { "a link with a capital scheme", "web", QStringLiteral("HTTPS://op:pw@host/x?token=t#f"), true, true,
          "", refused + QStringLiteral("file://") + folder + QStringLiteral("/HTTPS://host/x") },
        { "a mail link with a password", "web", QStringLiteral("mailto:op:pw@example.com?subject=s"), true,
          true, "", refused + QStringLiteral("file://") + folder + QStringLiteral("/mailto:example.com") },
        { "a web link without //", "web", QStringLiteral("https:user:pw@host/x"), true, true, "",
          refused + QStringLiteral("file://") + folder + QStringLiteral("/https:host/x") },
        { "a document named as a link, which the desktop does not open", "web",
          QStringLiteral("docs/HTTPS://op:pw@host/x?token=t#f"), true, false, "",
          notOpened + canonicalDocs + QStringLiteral("/HTTPS:/host/x") },
        // A raw "#" or "?" in a password.
        { "a password with a fragment mark", "web", QStringLiteral("https://op:s3cr#t@host/doc"), true, true,
          "", refused + QStringLiteral("https://host/doc") },
        { "a password with a query mark", "web", QStringLiteral("https://op:pa?ss@host/doc"), true, true, "",
          refused + QStringLiteral("https://host/doc") },
        { "a password with an escaped fragment mark, in a path", "web",
          QStringLiteral("file:///docs/HTTPS://op:p%23w@host/x"), true, true, "",
          refused + QStringLiteral("file:///docs/HTTPS://host/x") },
        // A raw or escaped "/" in a password.
        { "a password with a slash", "web", QStringLiteral("https://op:pa/ss@host/doc"), true, true, "",
          refused + QStringLiteral("https://host/doc") },
        { "a password with a slash, a query and a fragment", "web",
          QStringLiteral("https://op:pa/ss@host/doc?x#y"), true, true, "",
          refused + QStringLiteral("https://host/doc") },
        { "a password with an escaped slash, which the desktop does not open", "web",
          QStringLiteral("https://op:p%2Fw@host/doc"), true, false, "",
          notOpened + QStringLiteral("https://host/doc") },
        { "a password with an escaped slash, in a path", "web",
          QStringLiteral("file:///docs/HTTPS://op:p%2Fw@host/x"), true, true, "",
          refused + QStringLiteral("file:///docs/HTTPS://host/x") },
        // A port ends the authority: the path is named whole.
        { "a port and an at sign in the path, which the desktop does not open", "web",
          QStringLiteral("https://host:8080/a@b.pdf"), true, false, "",
          notOpened + QStringLiteral("https://host:8080/a@b.pdf") },
        { "a port and a path that starts with an at sign, which the desktop does not open", "web",
          QStringLiteral("https://example.com:8443/@scope/guide"), true, false, "",
          notOpened + QStringLiteral("https://example.com:8443/@scope/guide") },
        // Whatever stands before the link, also characters a scheme may hold.
        { "a digit and a dot before the scheme", "web", QStringLiteral("1.https://op:s3cret@host/doc"), true,
          true, "", refused + QStringLiteral("file://") + folder + QStringLiteral("/1.https://host/doc") },
        { "a minus before the scheme", "web", QStringLiteral("-https://op:s3cret@host/doc"), true, true, "",
          refused + QStringLiteral("file://") + folder + QStringLiteral("/-https://host/doc") },
        { "a digit before the scheme, in a path", "web",
          QStringLiteral("file:///srv/docs/2https://op:s3cret@host/x"), true, true, "",
          refused + QStringLiteral("file:///srv/docs/2https://host/x") },
        { "a plus before the scheme, in a web path, which the desktop does not open", "web",
          QStringLiteral("https://host/mirror/+https://op:s3cret@h2/x"), true, false, "",
          notOpened + QStringLiteral("https://host/mirror/+https://h2/x") },
        // An address literal with a zone keeps its host, a port before a "#"
        // its host, and an "@" in the fragment after the host none of the
        // password.
        { "an address literal with a zone, which the desktop does not open", "web",
          QStringLiteral("https://[fe80::1%25eth0]/docs/@scope/pkg"), true, false, "",
          notOpened + QStringLiteral("https://[fe80::1%25eth0]/docs/@scope/pkg") },
        { "a port and an at sign in the fragment, which the desktop does not open", "web",
          QStringLiteral("https://host:8080#sec@x"), true, false, "",
          notOpened + QStringLiteral("https://host:8080") },
        { "a password and an at sign in the fragment, which the desktop does not open", "web",
          QStringLiteral("https://op:pw@host#x@evil/doc"), true, false, "",
          notOpened + QStringLiteral("https://host") },
        // A user name alone, as a token.
        { "a user name alone, which the desktop does not open", "web",
          QStringLiteral("https://TOKEN@host/doc"), true, false, "",
          notOpened + QStringLiteral("https://host/doc") },
        { "a user name alone, in a path", "web", QStringLiteral("file:///docs/https://TOKEN@host/x.pdf"),
          true, true, "", refused + QStringLiteral("file:///docs/https://host/x.pdf") },
        { "a mailbox", "web", QStringLiteral("mailto:support@example.com"), true, true, "",
          refused + QStringLiteral("file://") + folder + QStringLiteral("/mailto:support@example.com") },
        // Plain documents the desktop does not open, named whole.
        { "a document with a fragment mark in a folder's name", "web", oddLinks.value(0), true, false, "",
          notOpened + canonicalDocs + QStringLiteral("/Guides C#/guide.pdf") },
        { "a document with a query mark in its name", "web", oddLinks.value(1), true, false, "",
          notOpened + canonicalDocs + QStringLiteral("/What?.pdf") },
        { "a document with a colon and an at sign in its name", "web", oddLinks.value(2), true, false, "",
          notOpened + canonicalDocs + QStringLiteral("/v1:final@2x.pdf") },
        { "a link of another scheme", "web",
          QStringLiteral("ftp://operator:S3cr3tPass@host.example/x?token=abcd1234#part"), true, true, "",
          refused + QStringLiteral("ftp://host.example/x") },
        { "a refused text that is no valid link", "web",
          QStringLiteral("https://op:secret@\x1b[2J") + QString(20000, QLatin1Char('a'))
              + QStringLiteral("?token=t0ken"),
          true, true, "", refused + OutsideText::forLine(hostile) },
    };
    FlashBasicWidget page(nullptr);
    QSignalSpy documentation(&page, &FlashBasicWidget::documentationChanged);
    page.loadLocalFile(QDir(folder).filePath(QStringLiteral("documentation.json")));
    EXPECT_EQ(documentation.count(), 1);
    QToolButton* button = child<QToolButton>(page, "toolButtonDocumentation");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QComboBox* combo = configurations(page);
        combo->setCurrentIndex(combo->findData(QString::fromLatin1(c.configuration)));
        const QSharedPointer<FlashConfiguration> configuration = page.getCurrentFlashFile();
        ASSERT_EQ(configuration->getID(), QString::fromLatin1(c.configuration));
        EXPECT_EQ(!button->isHidden(), c.button);
        const QString written = configuration->getRawDocumentation();
        if (!c.documentation.isEmpty()) {
            configuration->setDocumentation(c.documentation);
        }

        std::unique_ptr<guitest::UrlRecorder> urls;
        if (c.desktopOpens) {
            urls = std::make_unique<guitest::UrlRecorder>();
        }
        guitest::LogLines log(page.getLogHandler());
        QMetaObject::invokeMethod(&page, "on_toolButtonDocumentation_clicked");
        if (urls) {
            QStringList opened;
            for (const QUrl& url : urls->urls()) {
                opened << url.toString();
            }
            EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList() : QStringList { c.opened });
        }
        EXPECT_EQ(log.countStartingWith(LOG_WARNING, QString()), c.warning.isEmpty() ? 0 : 1)
            << log.dump().left(2000).toStdString();
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(log.count(LOG_WARNING, c.warning), 1) << log.dump().left(2000).toStdString();
        }
        configuration->setDocumentation(written);
    }
}

} // namespace
