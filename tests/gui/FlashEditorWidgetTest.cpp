// The editor page: control states, loading, registration, page ids, drops,
// quitting, advanced mode, and every editing operation on configurations,
// commands, parameters and templates, with the dialogs answered by timers.

#include "FlashEditorTestSupport.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest-spi.h>

namespace {

using editortest::EditorPageTest;

// ---- Control states ----

TEST_F(EditorPageTest, ControlsFollowFileConfigurationSelectionsAndTemplates)
{
    // Each case sets the page up one way and names every control expected to be enabled. The
    // enabled controls read from the page must equal that list once it is sorted, so a control
    // missing from the list is expected to be disabled.
    struct Case
    {
        // Shown by SCOPED_TRACE, so a failure names the case it came from.
        const char* name;
        bool file;
        // When false while a file is loaded, the configuration combo is left with no current
        // entry.
        bool current;
        // Row numbers selected in the parameter view; the commands vector is the same for the
        // command view.
        std::vector<int> parameters;
        std::vector<int> commands;
        // How many entries are added to the template combo before the check.
        int templates;
        bool resetPath;
        QStringList enabled;
    };
    // Controls expected enabled even with no file loaded.
    const QStringList always = { "m_pkGeneralControl1", "m_pkGeneralControl2", "m_pkGeneralControl3" };
    const QStringList withFile = always + QStringList({ "m_pkFileControl1", "m_pkFileControl2" });
    const QStringList withConfiguration = withFile
        + QStringList({ "m_pkParameterView", "m_pkAddParameterButton", "m_pkCommandView",
                        "m_pkAddCommandButton", "m_pkConfigurationControl1", "m_pkConfigurationCombo",
                        "m_pkConfigurationControl2", "m_pkConfigurationControl3", "m_pkConfigurationControl4",
                        "m_pkConfigurationControl5", "m_pkStartStateCombo", "m_pkGroupsButton" });
    // Expected when exactly one row is selected in both views. With two rows the edit buttons drop
    // out, and twoSelected keeps only the remove and move buttons.
    const QStringList oneSelected
        = { "m_pkRemoveParameterButton", "m_pkEditParameterButton", "m_pkRemoveCommandButton",
            "m_pkEditCommandButton",     "m_pkCommandUpButton",     "m_pkCommandDownButton" };
    const QStringList twoSelected = { "m_pkRemoveParameterButton", "m_pkRemoveCommandButton",
                                      "m_pkCommandUpButton", "m_pkCommandDownButton" };
    // Expected only in the cases that have a current configuration and at least one template
    // entry. "file without current row" has a template but still lacks these.
    const QStringList templateControls = { "m_pkTemplateCombo", "m_pkAddTemplateButton" };
    const std::vector<Case> cases = {
        { "no file", false, false, {}, {}, 1, false, always },
        { "file without current row",
          true,
          false,
          {},
          {},
          1,
          true,
          withFile + QStringList({ "m_pkResetFileButton" }) },
        { "current, nothing selected", true, true, {}, {}, 0, false, withConfiguration },
        { "one row each and a template",
          true,
          true,
          { 0 },
          { 1 },
          1,
          true,
          withConfiguration + oneSelected + templateControls + QStringList({ "m_pkResetFileButton" }) },
        { "two rows each",
          true,
          true,
          { 0, 2 },
          { 1, 3 },
          2,
          false,
          withConfiguration + twoSelected + templateControls },
        { "parameters only",
          true,
          true,
          { 1 },
          {},
          0,
          false,
          withConfiguration + QStringList({ "m_pkRemoveParameterButton", "m_pkEditParameterButton" }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, so selections, templates and the reset path from one case
        // never reach the next.
        FlashEditorWidget page(nullptr);
        page.init();
        if (c.file) {
            ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
        }
        if (c.resetPath) {
            page.setResetFilePath(QStringLiteral("/somewhere/flash.json"));
        }
        for (int i = 0; i < c.templates; ++i) {
            ui(page).m_pkTemplateCombo->addItem(QStringLiteral("Template %1").arg(i));
        }
        // Setting the index to -1 gives a loaded file with no current configuration.
        if (c.file && !c.current) {
            ui(page).m_pkConfigurationCombo->setCurrentIndex(-1);
        }
        selectRows(ui(page).m_pkParameterView, c.parameters);
        selectRows(ui(page).m_pkCommandView, c.commands);
        // Called by name after all the setup, so the states reflect the final file, selections and
        // templates together.
        invoke(page, "updateUiState");
        EXPECT_EQ(enabledControls(page), sorted(c.enabled));
    }
}

// Before init the page has no child widgets and refuses to load. The slots are invoked to show
// they can run in that state, and afterwards no file is held.
TEST_F(EditorPageTest, TheConstructorBuildsNoControlsAndOperationsWaitForInit)
{
    FlashEditorWidget page(nullptr);
    EXPECT_EQ(page.findChildren<QWidget*>().size(), 0);
    EXPECT_FALSE(page.loadFile(copy("editor-configurations.json"), true));
    for (const char* slot : { "updateUiState", "onAddCommand", "onRemoveCommand", "onCommandUp",
                              "onConfigurationChange", "onRegisterConfiguration", "onAddConfiguration" }) {
        invoke(page, slot);
    }
    EXPECT_TRUE(page.getFlashFile().isNull());
    // The page acts as its own widget and its own event manager.
    EXPECT_EQ(page.getWidget(), &page);
    EXPECT_EQ(page.getEventMgr(), &page);
    EXPECT_TRUE(page.needDeviceArea());
    EXPECT_TRUE(page.mainWindowAboutToQuit());
}

// ---- Loading, registration and page ids ----

TEST_F(EditorPageTest, ALoadShowsTheDefaultConfigurationAndRegistersNothingUntilEnter)
{
    FlashEditorWidget page(nullptr);
    page.init();
    // flashFileChanged carries whether a configuration is registered, checked through the first
    // argument of each emission.
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    EXPECT_TRUE(page.getCurrentFlashFile().isNull());
    EXPECT_TRUE(page.getCurrentFlashFileId().isNull());
    // Entering with nothing loaded still emits once, with false.
    page.onEnter();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.takeFirst().at(0).toBool());

    // A load fills the views from the default configuration: 3 parameters, 5 commands. It neither
    // registers nor emits; only the next onEnter does.
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), false));
    EXPECT_EQ(ui(page).m_pkConfigurationCombo->currentText(), QStringLiteral("Full [5 commands] [Default]"));
    EXPECT_EQ(ui(page).m_pkParameterView->model()->rowCount(), 3);
    EXPECT_EQ(ui(page).m_pkCommandView->model()->rowCount(), 5);
    EXPECT_EQ(ui(page).m_pkStartStateCombo->currentText(), QStringLiteral("Provisioning OS"));
    EXPECT_TRUE(page.getCurrentFlashFile().isNull());
    EXPECT_EQ(changed.count(), 0);

    page.onEnter();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.takeFirst().at(0).toBool());
    const QSharedPointer<FlashConfiguration> registered = page.getCurrentFlashFile();
    ASSERT_TRUE(registered);
    // The registered configuration is a different object from the file's default configuration,
    // even though its id is the same.
    EXPECT_NE(registered, page.getFlashFile()->getDefaultConfiguration());
    EXPECT_EQ(registered->getID(), QStringLiteral("full"));
    EXPECT_EQ(page.getCurrentFlashFileId(), QStringLiteral(" [Full]"));
}

TEST_F(EditorPageTest, AnInvalidConfigurationRegistersNothing)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    page.onEnter();
    ASSERT_TRUE(page.getCurrentFlashFile());
    // The parameter is changed directly on the file's configuration, bypassing the page's
    // controls, so only the next registration sees the bad value.
    page.getFlashFile()
        ->getConfiguration(QStringLiteral("full"))
        ->setParameterValue(QStringLiteral("boot"), QStringLiteral("zzz"));
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    // Collects the page's log so the error line can be counted; on failure the whole log is
    // printed.
    guitest::LogLines lines(page.getLogHandler());
    invoke(page, "onRegisterConfiguration");
    ASSERT_EQ(changed.count(), 1);
    // A refused registration still emits, with false, and clears both the registered configuration
    // and its id.
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_TRUE(page.getCurrentFlashFile().isNull());
    EXPECT_TRUE(page.getCurrentFlashFileId().isNull());
    EXPECT_EQ(lines.count(Logger::ERROR, QStringLiteral("Invalid parameter value 'zzz' for boot")), 1)
        << lines.dump().toStdString();
}

TEST_F(EditorPageTest, AnEditAfterAResetStarsThePageId)
{
    FlashEditorWidget page(nullptr);
    page.init();
    const QString path = copy("editor-configurations.json");
    ASSERT_TRUE(page.loadFile(path, false));
    page.onEnter();
    // Index 3 of the start-state combo is DeviceState::Mos, as checked at the end. This first
    // change after a load leaves the page id unmarked.
    invoke(page, "onStartStateChange", Q_ARG(int, 3));
    EXPECT_EQ(page.getCurrentFlashFileId(), QStringLiteral(" [Full]"));

    page.setResetFilePath(path);
    // Answers the reset confirmation with Yes; texts() records the question, in which the path
    // uses native separators.
    guitest::ModalAnswerer answerer;
    answerer.thenClick(QStringLiteral("Yes"));
    invoke(page, "onResetFile");
    ASSERT_EQ(answerer.texts(),
              QStringList({ QStringLiteral("Do you want to erase all data and reload '%1'?")
                                .arg(QDir::toNativeSeparators(path)) }));
    EXPECT_EQ(page.getCurrentFlashFileId(), QStringLiteral(" [Full]"));
    invoke(page, "onStartStateChange", Q_ARG(int, 3));
    // After the reset, the same edit marks the page id with a leading star.
    EXPECT_EQ(page.getCurrentFlashFileId(), QStringLiteral("* [Full]"));
    EXPECT_EQ(page.getCurrentFlashFile()->getStartState(), DeviceState::Mos);
}

TEST_F(EditorPageTest, AStartStateWithoutEntryLeavesTheComboWithoutCurrentEntry)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    const QSharedPointer<FlashConfiguration> full
        = page.getFlashFile()->getConfiguration(QStringLiteral("full"));
    // Ros has no entry in the start-state combo. The combo shows no current entry, and the
    // configuration keeps Ros rather than taking a value from the combo.
    full->setStartState(DeviceState::Ros);
    invoke(page, "onConfigurationChange");
    EXPECT_EQ(ui(page).m_pkStartStateCombo->currentIndex(), -1);
    EXPECT_EQ(full->getStartState(), DeviceState::Ros);
}

TEST_F(EditorPageTest, EnablingAutoRegistrationRegistersOnlyOutsideALoad)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    QSignalSpy changed(&page, &FlashEditorWidget::flashFileChanged);
    // Disabling auto registration neither emits nor registers; enabling it registers at once and
    // emits once.
    invoke(page, "onAutoRegisterConfigurationEnabled", Q_ARG(bool, false));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(page.getCurrentFlashFile().isNull());
    invoke(page, "onAutoRegisterConfigurationEnabled", Q_ARG(bool, true));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(page.getCurrentFlashFile());
}

TEST_F(EditorPageTest, ADropLoadsItsFlashFileAndRefusesArchivesAlone)
{
    FlashEditorWidget page(nullptr);
    page.init();
    // Both files are copied into the test's working folder so the drops refer to real local paths.
    const QString archive = copy("flash-files.zip");
    const QString flashFile = copy("editor-configurations.json");
    struct Case
    {
        const char* name;
        QStringList paths;
        bool allowed;
    };
    const std::vector<Case> cases = {
        { "archive alone", { archive }, false },
        { "archive and flash file", { archive, flashFile }, true },
    };
    // The cases share one page: the refused archive leaves it with no file, and the second case
    // loads the flash file dropped with the archive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : c.paths) {
            urls << QUrl::fromLocalFile(path);
        }
        data.setUrls(urls);
        // The event only points at data, so data is declared first and outlives it.
        QDropEvent event(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        EXPECT_EQ(page.allowFileDrop(&event), c.allowed);
        // Also called for the refused case, where the page must stay without a file.
        page.fileDropped(&event);
        EXPECT_EQ(page.getFlashFile().isNull(), !c.allowed);
    }
    EXPECT_EQ(page.getFlashFile()->getPath(), flashFile);
    // A null event is refused.
    EXPECT_FALSE(page.allowFileDrop(nullptr));
}

TEST_F(EditorPageTest, AQuietFailingLoadShowsNoBoxAndADroppedOneDoes)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    // Kept so the page can be shown to still hold this file after both failed loads.
    const QSharedPointer<FlashFileManager> before = page.getFlashFile();
    const QString broken = copy("editor-broken-reference.json");
    guitest::ModalAnswerer answerer;
    answerer.thenClick(QStringLiteral("OK"));
    // With true, a failing load returns false and shows no box, so the queued OK answer stays
    // unused.
    EXPECT_FALSE(page.loadFile(broken, true));
    EXPECT_EQ(answerer.answered(), 0);

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(broken) });
    QDropEvent event(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop is allowed even though the file's content is broken. The load then fails and shows
    // "Failed to load file", which takes the queued OK.
    ASSERT_TRUE(page.allowFileDrop(&event));
    page.fileDropped(&event);
    EXPECT_EQ(answerer.texts(), QStringList({ "Failed to load file" }));
    EXPECT_EQ(page.getFlashFile(), before);
}

TEST_F(EditorPageTest, QuittingRemovesTheEditorFileOnlyWhenAsked)
{
    QTemporaryDir cache;
    // The cache folder name and the reload flag are global settings, so both are saved here and
    // put back after the loop.
    const QString savedCache = ToolConst::onUsingConfigCacheDirName;
    const bool savedReload = ToolConst::RELOAD_EDITOR_TAB_SETTINGS;
    ToolConst::onUsingConfigCacheDirName = cache.path();
    const QString editorFile = QDir(cache.path()).filePath(QStringLiteral(".editor"));
    for (bool reload : { false, true }) {
        SCOPED_TRACE(reload);
        QFile file(editorFile);
        // Creates the empty .editor file again for each setting, so the second pass does not
        // depend on the first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ToolConst::RELOAD_EDITOR_TAB_SETTINGS = reload;
        FlashEditorWidget page(nullptr);
        // Called on a page that was never initialised; only the reload flag decides whether the
        // file is removed.
        page.mainWindowQuit();
        EXPECT_EQ(QFile::exists(editorFile), !reload);
    }
    ToolConst::onUsingConfigCacheDirName = savedCache;
    ToolConst::RELOAD_EDITOR_TAB_SETTINGS = savedReload;
}

TEST_F(EditorPageTest, AdvancedModeTwiceLeavesOneDoubleClickConnection)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    invoke(page, "setAdvancedUi", Q_ARG(bool, true));
    // The second call must not add a second double-click connection.
    invoke(page, "setAdvancedUi", Q_ARG(bool, true));
    EXPECT_TRUE(ui(page).m_pkAdvancedCheckBox->isChecked());
    EXPECT_FALSE(ui(page).m_pkEditCommandButton->isHidden());
    selectRows(ui(page).m_pkCommandView, { 0 });
    guitest::ModalAnswerer answerer;
    // Two Cancel answers are queued, so a second dialog from a duplicate connection would show up
    // as answered() reaching 2.
    answerer.thenClick(QStringLiteral("Cancel"));
    answerer.thenClick(QStringLiteral("Cancel"));
    emit ui(page).m_pkCommandView->doubleClicked(ui(page).m_pkCommandView->model()->index(0, 0));
    // Lets the answerer's timers run before its count is read.
    QTest::qWait(50);
    EXPECT_EQ(answerer.answered(), 1);

    invoke(page, "setAdvancedUi", Q_ARG(bool, false));
    EXPECT_TRUE(ui(page).m_pkEditCommandButton->isHidden());
    // With advanced mode off, a double click opens nothing, and the count stays at 1.
    emit ui(page).m_pkCommandView->doubleClicked(ui(page).m_pkCommandView->model()->index(0, 0));
    QTest::qWait(50);
    EXPECT_EQ(answerer.answered(), 1);
}

// ---- Windows left open ----

// A box or dialog of the page that nobody answers ends its test within
// seconds, and the failure names it: the removal question with no answer at
// all, and the parameter dialog shown once more than the answers expect.
TEST_F(EditorPageTest, AWindowLeftOpenEndsItsTestNamingItsTitle)
{
    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(copy("editor-configurations.json"), true));
    QComboBox* configurations = ui(page).m_pkConfigurationCombo;
    // The combo holds each configuration's id in Qt::UserRole, so "mini" is found by its data
    // rather than its text.
    configurations->setCurrentIndex(configurations->findData(QStringLiteral("mini"), Qt::UserRole));
    invoke(page, "onConfigurationChange");
    QElapsedTimer elapsed;
    elapsed.start();
    // No answer is queued, so the removal question is left open. The support ends it with a
    // nonfatal failure that names the box's title and text.
    EXPECT_NONFATAL_FAILURE(invoke(page, "onRemoveConfiguration"),
                            "QMessageBox \"Remove configuration\": Do you really want to remove the "
                            "configuration 'Minimal'?");
    // The unanswered box removed nothing.
    EXPECT_TRUE(page.getFlashFile()->getConfiguration(QStringLiteral("mini")));

    // A parameter without name is refused and its dialog comes back.
    guitest::ModalAnswerer answerer;
    // The first answer fills in only the id and clicks OK. The page refuses the missing name with
    // a box, which the second OK answers, and then shows the dialog again with no answer left.
    answerer.then([](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->setText(QStringLiteral("fresh"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    answerer.thenClick(QStringLiteral("OK"));
    // The reopened dialog is titled with the application name, and the failure names it that way.
    const std::string dialog = "QDialog \"" + QCoreApplication::applicationName().toStdString() + "\"";
    EXPECT_NONFATAL_FAILURE(invoke(page, "onAddParameter"), dialog);
    EXPECT_EQ(answerer.texts(), QStringList({ "Missing name value" }));
    EXPECT_FALSE(page.getFlashFile()->getParameter(QStringLiteral("fresh")));
    // Both open windows together must have ended well within a minute.
    EXPECT_LT(elapsed.elapsed(), 60000);
}

} // namespace
