// One run of edits through the editor page over a 3.0 file with build
// information, variables, groups, platforms, a hidden configuration and
// documentation; the file the writer then produces reads back and writes
// again to the same text, holds the edits and keeps what was not edited.

#include "FlashEditorTestSupport.h"

#include <FileBrowserWidget.h>
#include <JsonObject.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using editortest::EditorPageTest;

QVariantMap parse(const QByteArray& p_kText)
{
    JsonObject object;
    EXPECT_TRUE(object.loadMemory(p_kText));
    return object.toQVariantMap();
}

// Walks a key path down nested maps, taking each value as a map. A missing key or a non-map value
// gives an empty map, and every later step stays empty: at(m, {"a", "b"}) with no "a" in m returns
// {}. An empty path returns the map itself.
QVariantMap at(const QVariantMap& p_kMap, const QStringList& p_kPath)
{
    QVariantMap map = p_kMap;
    for (const QString& key : p_kPath) {
        map = map.value(key).toMap();
    }
    return map;
}

// Edits are made in order through the page's slots. Each modal dialog is answered by the next
// action queued on the answerer. The edited file is then written, read back and written again, and
// the result is compared with both itself and the raw fixture.
TEST_F(EditorPageTest, EditsThroughThePageSurviveTheWriterAndTheReader)
{
    // The fixture is also read raw here, so later checks compare against its unedited contents
    // rather than against anything the editor produced.
    const QString path = copy("editor-round-trip.json");
    const QString dir = m_folder.path();
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QVariantMap fixture = parse(source.readAll());
    for (const char* name : { "u-boot.img", "env.img", "boot.img", "rootfs.img" }) {
        QFile image(QDir(dir).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    }

    FlashEditorWidget page(nullptr);
    page.init();
    ASSERT_TRUE(page.loadFile(path, false));
    // The page and this pointer share one file object, so every edit made through the page is
    // observed through it.
    const QSharedPointer<FlashFileManager> file = page.getFlashFile();
    guitest::ModalAnswerer answerer;

    // A configuration.
    answerer.then([](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"))->setText(QStringLiteral("added"));
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Added"));
        p_pkDialog->findChild<QComboBox*>(QStringLiteral("startState"))
            ->setCurrentText(QStringLiteral("Main OS"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    // onAddConfiguration opens the dialog the first queued action fills. Afterwards the file must
    // hold a configuration with id "added".
    invoke(page, "onAddConfiguration");
    ASSERT_TRUE(file->getConfiguration(QStringLiteral("added")));

    // Back to Full: a command below row 0, for every configuration but hidden.
    QComboBox* configurations = ui(page).m_pkConfigurationCombo;
    // The combo's UserRole data holds configuration ids. Finding "full" by that data and then
    // calling the slot makes Full the page's current configuration.
    configurations->setCurrentIndex(configurations->findData(QStringLiteral("full"), Qt::UserRole));
    invoke(page, "onConfigurationChange");
    selectRows(ui(page).m_pkCommandView, { 0 });
    answerer.then([](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("args"))->setText(QStringLiteral("\"reboot\""));
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))->setText(QStringLiteral("Reboot"));
        p_pkDialog->findChild<QCheckBox*>(QStringLiteral("hidden"))->setChecked(false);
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(page, "onAddCommand");
    // Edit row 0, move row 3 ("Common step") up, remove row 2 ("Echo the serial").
    selectRows(ui(page).m_pkCommandView, { 0 });
    answerer.then([](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))
            ->setText(QStringLiteral("Flash boot, edited"));
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(page, "onEditCommand");
    selectRows(ui(page).m_pkCommandView, { 3 });
    invoke(page, "onCommandUp");
    // After the move, row 3 holds Echo the serial, so this selection removes it and leaves Common
    // step at row 2.
    selectRows(ui(page).m_pkCommandView, { 3 });
    invoke(page, "onRemoveCommand");
    EXPECT_EQ(describe(file->getCommandList()),
              QStringList({ "Flash boot, edited", "Reboot", "Common step" }));

    // Drop the option c of boot, which nothing uses.
    selectRows(ui(page).m_pkParameterView, { 0 });
    answerer.then([](QWidget* p_pkDialog) {
        QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
        table->selectionModel()->select(table->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkRemoveButton"))->click();
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(page, "onEditParameter");

    // The DFU template, at the end of Full.
    QFile dfu(QStringLiteral(":/templates/flashWithDfu.json"));
    ASSERT_TRUE(dfu.open(QIODevice::ReadOnly));
    ui(page).m_pkTemplateCombo->addItem(QStringLiteral("Flash with DFU Downloader"), parse(dfu.readAll()));
    ui(page).m_pkCommandView->clearSelection();
    // dir is captured by value because the action runs later, inside the template dialog's own
    // event loop.
    answerer.then([dir](QWidget* p_pkDialog) {
        const std::pair<const char*, const char*> files[] = { { "u-boot_file", "u-boot.img" },
                                                              { "u-boot-env_file", "env.img" },
                                                              { "boot_file", "boot.img" },
                                                              { "rootfs_file", "rootfs.img" } };
        for (const auto& entry : files) {
            p_pkDialog->findChild<FileBrowserWidget*>(QString::fromLatin1(entry.first))
                ->setFile(QDir(dir).filePath(QString::fromLatin1(entry.second)));
        }
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    });
    invoke(page, "onAddTemplateCommand");
    // answered() counts the consumed actions. done() confirms that no queued action was left
    // unused.
    EXPECT_EQ(answerer.answered(), 5);
    EXPECT_TRUE(answerer.done());

    // Written, read back, written again: the same text.
    const QByteArray first = written(*file, dir);
    const QSharedPointer<FlashFileManager> reread = FlashFileManager::loadFromMemory(dir, first, true);
    ASSERT_TRUE(reread) << first.toStdString();
    const QByteArray second = written(*reread, dir);
    // Byte-identical output from the reread file shows that writing and reading lose nothing the
    // writer emits.
    EXPECT_EQ(second.toStdString(), first.toStdString());

    // The edits are in it.
    const QVariantMap root = parse(first);
    const QVariantMap flash = root.value(QStringLiteral("flash")).toMap();
    const QVariantMap writtenConfigurations = flash.value(QStringLiteral("configurations")).toMap();
    // QVariantMap keys come out sorted, so this order is alphabetical whatever order the file
    // uses.
    EXPECT_EQ(writtenConfigurations.keys(), QStringList({ "added", "full", "hidden" }));
    // The "Main OS" choice made in the dialog must read back as DeviceState::Mos.
    EXPECT_EQ(reread->getConfiguration(QStringLiteral("added"))->getStartState(), DeviceState::Mos);
    // The DFU template contributes five commands, two of them for u-boot-env, and they follow the
    // three edited ones.
    EXPECT_EQ(
        describe(reread->getCommandList()),
        QStringList({ "Flash boot, edited", "Reboot", "Common step", "Flashing u-boot0",
                      "Flashing u-boot-env0", "Flashing u-boot-env1", "Flashing boot", "Flashing rootfs" }));
    // Full runs every command, so its list equals the file's whole command list.
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("full"))->getCommands()),
              describe(reread->getCommandList()));
    // Each list lines up position by position with the whole command list, and "-" stands where
    // the configuration does not run that command. Here Reboot and all five template commands are
    // absent.
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("hidden"))->getCommands()),
              QStringList({ "Flash boot, edited", "-", "Common step", "-", "-", "-", "-", "-" }));
    // Added runs only Reboot, the command created while it existed with its box left ticked.
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("added"))->getCommands()),
              QStringList({ "-", "Reboot", "-", "-", "-", "-", "-", "-" }));
    const QVariantMap boot = at(flash, { "parameters", "boot", "options" });
    EXPECT_EQ(boot.keys(), QStringList({ "a", "b" }));
    for (const char* key : { "u-boot_file", "u-boot-env_file", "boot_file", "rootfs_file" }) {
        EXPECT_TRUE(reread->getParameter(QString::fromLatin1(key))) << key;
    }
    // Full still selects option b, so removing c left the chosen value untouched.
    EXPECT_EQ(reread->getConfiguration(QStringLiteral("full"))->getParameterValueId(QStringLiteral("boot")),
              QStringLiteral("b"));
    EXPECT_EQ(at(writtenConfigurations, { "full", "groupsState" }),
              at(fixture, { "flash", "configurations", "full", "groupsState" }));

    // What was not edited equals the fixture.
    EXPECT_EQ(root.value(QStringLiteral("build_info")), fixture.value(QStringLiteral("build_info")));
    // This is checked in the raw bytes, not the parsed map, so the fixture's exact digits must be
    // written out unchanged.
    EXPECT_TRUE(first.contains("18446744073709551615")) << first.toStdString();
    // contains() compares bytes, so the non-ASCII characters must be written unescaped, in the
    // same encoding as this literal.
    EXPECT_TRUE(first.contains("Vorteq-Rundlauf Größe 7"));
    EXPECT_EQ(at(flash, { "parameters", "serial" }), at(fixture, { "flash", "parameters", "serial" }));
    EXPECT_EQ(flash.value(QStringLiteral("groups")),
              at(fixture, { "flash" }).value(QStringLiteral("groups")));
    EXPECT_EQ(flash.value(QStringLiteral("platforms")),
              at(fixture, { "flash" }).value(QStringLiteral("platforms")));
    // Every key of the fixture's hidden configuration must be written with an equal value. Keys
    // that appear only in the written file are not checked.
    const QVariantMap hidden = at(fixture, { "flash", "configurations", "hidden" });
    for (auto it = hidden.constBegin(); it != hidden.constEnd(); ++it) {
        EXPECT_EQ(at(writtenConfigurations, { "hidden" }).value(it.key()), it.value())
            << it.key().toStdString();
    }
}

// One operation of the page over a freshly loaded fixture, its dialogs and
// boxes answered as an operator would answer them.
struct Operation
{
    // Shown through SCOPED_TRACE, so a failure names the fixture and the operation.
    const char* name;
    // Receives the freshly loaded page, an empty answerer and the temporary folder that holds
    // fw.bin.
    std::function<void(FlashEditorWidget&, guitest::ModalAnswerer&, const QString&)> run;
};

QString currentConfigurationKey(FlashEditorWidget& p_kPage)
{
    // The UserRole data of the current item is the id of the current configuration.
    return p_kPage.ui()->m_pkConfigurationCombo->currentData(Qt::UserRole).toString();
}

void invokeSlot(FlashEditorWidget& p_kPage, const char* p_pcSlot)
{
    // DirectConnection runs the slot before this call returns, so any dialog it opens has consumed
    // its queued answers by then. An ASSERT failure here returns only from this helper, not from
    // the test.
    ASSERT_TRUE(QMetaObject::invokeMethod(&p_kPage, p_pcSlot, Qt::DirectConnection)) << p_pcSlot;
}

void select(QAbstractItemView* p_pkView, int p_iRow)
{
    // The old selection is cleared first, so a negative row leaves nothing selected.
    p_pkView->selectionModel()->clearSelection();
    if (p_iRow >= 0) {
        p_pkView->selectionModel()->select(p_pkView->model()->index(p_iRow, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Makes the first configuration that is not the default one current.
void selectOtherConfiguration(FlashEditorWidget& p_kPage)
{
    // This takes the first row whose id differs from the default's. If every row is the default,
    // the combo stays put, but the slot still runs.
    QComboBox* combo = p_kPage.ui()->m_pkConfigurationCombo;
    const QString defaultKey = p_kPage.getFlashFile()->getDefaultConfiguration()->getID();
    for (int row = 0; row < combo->count(); ++row) {
        if (combo->itemData(row, Qt::UserRole).toString() != defaultKey) {
            combo->setCurrentIndex(row);
            break;
        }
    }
    invokeSlot(p_kPage, "onConfigurationChange");
}

// Fills the template form's file fields, then presses OK.
guitest::ModalAnswerer::Action templateFiles(const QString& p_sDir, const QStringList& p_kFields)
{
    return [p_sDir, p_kFields](QWidget* p_pkDialog) {
        for (const QString& field : p_kFields) {
            p_pkDialog->findChild<FileBrowserWidget*>(field)->setFile(
                QDir(p_sDir).filePath(QStringLiteral("fw.bin")));
        }
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    };
}

void addTemplate(FlashEditorWidget& p_kPage, const char* p_pcResource)
{
    QFile resource(QStringLiteral(":/templates/") + QString::fromLatin1(p_pcResource));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    QComboBox* templates = p_kPage.ui()->m_pkTemplateCombo;
    // Clearing the combo makes this resource its only item and the current one, so the slot adds
    // exactly this template.
    templates->clear();
    templates->addItem(QString::fromLatin1(p_pcResource), parse(resource.readAll()));
    templates->setCurrentIndex(0);
    invokeSlot(p_kPage, "onAddTemplateCommand");
}

// Every operation on configurations, commands, parameters and templates over
// each fixture: what the page accepts is written, loads again with every
// configuration checked and is written again to the same text.
TEST_F(EditorPageTest, EveryFileThePageAcceptsLoadsAgain)
{
    using Answerer = guitest::ModalAnswerer;
    // Queues one OK click for each expected dialog.
    const auto okToAll = [](Answerer& p_kAnswerer, int p_iCount) {
        for (int i = 0; i < p_iCount; ++i) {
            p_kAnswerer.thenClick(QStringLiteral("OK"));
        }
    };
    // Each operation runs against its own freshly loaded page, so no operation depends on the
    // others.
    const std::vector<Operation> operations = {
        { "add a configuration",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              p_kAnswerer.then([](QWidget* p_pkDialog) {
                  p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"))->setText(QStringLiteral("added"));
                  p_pkDialog->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Added"));
                  Answerer::click(p_pkDialog, QStringLiteral("OK"));
              });
              invokeSlot(p_kPage, "onAddConfiguration");
          } },
        { "remove a configuration",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // Yes answers the confirmation that onRemoveConfiguration asks before deleting.
              selectOtherConfiguration(p_kPage);
              p_kAnswerer.thenClick(QStringLiteral("Yes"));
              invokeSlot(p_kPage, "onRemoveConfiguration");
          } },
        { "remove a configuration with a command only it runs",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              selectOtherConfiguration(p_kPage);
              // Only the other configuration is ticked, so the new command belongs to it alone,
              // and removing that configuration must take the command too.
              p_kAnswerer.then(editortest::commandForm(
                  QString(), { { "args", "\"reboot\"" }, { "description", "Only here" } },
                  { currentConfigurationKey(p_kPage) }));
              invokeSlot(p_kPage, "onAddCommand");
              p_kAnswerer.thenClick(QStringLiteral("Yes"));
              invokeSlot(p_kPage, "onRemoveConfiguration");
              // texts() must hold one message, and that message must say the command goes with the
              // configuration.
              EXPECT_EQ(p_kAnswerer.texts().size(), 1);
              EXPECT_TRUE(p_kAnswerer.texts().value(0).contains(QStringLiteral(" removed with it")));
          } },
        { "make another configuration default",
          [](FlashEditorWidget& p_kPage, Answerer&, const QString&) {
              selectOtherConfiguration(p_kPage);
              invokeSlot(p_kPage, "onMakeConfigurationDefault");
          } },
        { "change the start state",
          [](FlashEditorWidget& p_kPage, Answerer&, const QString&) {
              // The slot takes the new combo index as its argument; index 0 picks the first state.
              ASSERT_TRUE(QMetaObject::invokeMethod(&p_kPage, "onStartStateChange", Qt::DirectConnection,
                                                    Q_ARG(int, 0)));
          } },
        { "switch the groups",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              p_kAnswerer.then([](QWidget* p_pkDialog) {
                  // Every checkbox in the groups dialog is flipped, so each group changes state.
                  for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
                      box->setChecked(!box->isChecked());
                  }
                  Answerer::click(p_pkDialog, QStringLiteral("OK"));
              });
              invokeSlot(p_kPage, "onChangeFlashGroups");
          } },
        { "add a command for the current configuration only",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              select(p_kPage.ui()->m_pkCommandView, 0);
              const QString current
                  = p_kPage.ui()->m_pkConfigurationCombo->currentData(Qt::UserRole).toString();
              p_kAnswerer.then([current](QWidget* p_pkDialog) {
                  p_pkDialog->findChild<QLineEdit*>(QStringLiteral("args"))
                      ->setText(QStringLiteral("\"reboot\""));
                  // Only boxes inside m_pkConfigsGroup are configuration boxes; each is named by
                  // configuration id, so only the current one stays ticked.
                  for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
                      if (box->parentWidget()->objectName() == QStringLiteral("m_pkConfigsGroup")) {
                          box->setChecked(box->objectName() == current);
                      }
                  }
                  Answerer::click(p_pkDialog, QStringLiteral("OK"));
              });
              invokeSlot(p_kPage, "onAddCommand");
          } },
        { "edit every command unchanged",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              const int rows = p_kPage.ui()->m_pkCommandView->model()->rowCount();
              for (int row = 0; row < rows; ++row) {
                  select(p_kPage.ui()->m_pkCommandView, row);
                  // The command editor, or the box refusing a kind without form.
                  p_kAnswerer.thenClick(QStringLiteral("OK"));
                  invokeSlot(p_kPage, "onEditCommand");
              }
          } },
        { "refuse a notifier naming no parameter",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // ${nosuch} names no parameter. The queue holds the form, then OK on the refusal,
              // then Cancel on the form shown again. Exactly one message is expected.
              p_kAnswerer.then(editortest::commandForm(
                  QStringLiteral("Notifier"), { { "source", "${nosuch}" }, { "description", "Notify" } },
                  { currentConfigurationKey(p_kPage) }));
              p_kAnswerer.thenClick(QStringLiteral("OK"));
              p_kAnswerer.thenClick(QStringLiteral("Cancel"));
              invokeSlot(p_kPage, "onAddCommand");
              EXPECT_EQ(p_kAnswerer.texts().size(), 1);
          } },
        { "remove a command",
          [](FlashEditorWidget& p_kPage, Answerer&, const QString&) {
              // Row 1 is removed; the fixtures give at least two commands.
              select(p_kPage.ui()->m_pkCommandView, 1);
              invokeSlot(p_kPage, "onRemoveCommand");
          } },
        { "move commands up and down",
          [](FlashEditorWidget& p_kPage, Answerer&, const QString&) {
              // Row 1 moves up to 0, then down twice, ending at row 2.
              select(p_kPage.ui()->m_pkCommandView, 1);
              invokeSlot(p_kPage, "onCommandUp");
              invokeSlot(p_kPage, "onCommandDown");
              invokeSlot(p_kPage, "onCommandDown");
          } },
        { "add a parameter",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              p_kAnswerer.then([](QWidget* p_pkDialog) {
                  p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))
                      ->setText(QStringLiteral("extra"));
                  p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkName"))
                      ->setText(QStringLiteral("Extra"));
                  // The text kind is chosen before options are added.
                  p_pkDialog->findChild<QRadioButton*>(QStringLiteral("m_pkTextRadio"))->click();
                  // The option dialog opened by m_pkAddButton is modal. The zero-delay timer
                  // therefore runs inside its event loop, where activeModalWidget() is that option
                  // dialog.
                  QTimer::singleShot(0, [] {
                      QWidget* option = QApplication::activeModalWidget();
                      option->findChild<QLineEdit*>(QStringLiteral("id"))->setText(QStringLiteral("one"));
                      option->findChild<QLineEdit*>(QStringLiteral("value"))->setText(QStringLiteral("1"));
                      option->findChild<QLineEdit*>(QStringLiteral("desc"))->setText(QStringLiteral("One"));
                      Answerer::click(option, QStringLiteral("OK"));
                  });
                  p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkAddButton"))->click();
                  Answerer::click(p_pkDialog, QStringLiteral("OK"));
              });
              invokeSlot(p_kPage, "onAddParameter");
          } },
        { "edit every parameter unchanged",
          [okToAll](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // One OK is queued per parameter, and each edit dialog is accepted as it opens.
              const int rows = p_kPage.ui()->m_pkParameterView->model()->rowCount();
              for (int row = 0; row < rows; ++row) {
                  select(p_kPage.ui()->m_pkParameterView, row);
                  okToAll(p_kAnswerer, 1);
                  invokeSlot(p_kPage, "onEditParameter");
              }
          } },
        { "refuse a file option whose file is missing",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // missing.bin is never created in the folder, so the option's file does not exist.
              // The refusal box, then Cancel on the reopened dialog, follow.
              p_kAnswerer.then(editortest::newChosenParameter(QStringLiteral("img"), "m_pkFileRadio",
                                                              { "m", "missing.bin", "Missing" },
                                                              { currentConfigurationKey(p_kPage) }));
              p_kAnswerer.thenClick(QStringLiteral("OK"));
              p_kAnswerer.thenClick(QStringLiteral("Cancel"));
              invokeSlot(p_kPage, "onAddParameter");
              EXPECT_EQ(p_kAnswerer.texts().size(), 1);
          } },
        { "tick the option of every single-value parameter for the current configuration",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              QAbstractItemModel* parameters = p_kPage.ui()->m_pkParameterView->model();
              const QString current = currentConfigurationKey(p_kPage);
              // Column 0 shows the parameter id; parameters without exactly one value are skipped.
              for (int row = 0; row < parameters->rowCount(); ++row) {
                  const QSharedPointer<FlashParameter> parameter
                      = p_kPage.getFlashFile()->getParameter(parameters->index(row, 0).data().toString());
                  if (!parameter || parameter->getValues().size() != 1) {
                      continue;
                  }
                  select(p_kPage.ui()->m_pkParameterView, row);
                  p_kAnswerer.then([current](QWidget* p_pkDialog) {
                      p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"))->selectRow(0);
                      QTimer::singleShot(0, [current] {
                          QWidget* option = QApplication::activeModalWidget();
                          option->findChild<QCheckBox*>(current)->setChecked(true);
                          Answerer::click(option, QStringLiteral("OK"));
                      });
                      p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkEditButton"))->click();
                      Answerer::click(p_pkDialog, QStringLiteral("OK"));
                  });
                  invokeSlot(p_kPage, "onEditParameter");
                  // After the edit, the current configuration must select some value of this
                  // parameter.
                  EXPECT_FALSE(p_kPage.getFlashFile()
                                   ->getConfiguration(current)
                                   ->getParameterValueId(parameter->getId())
                                   .isNull())
                      << parameter->getId().toStdString();
              }
          } },
        { "drop an option of boot",
          [okToAll](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // The search runs down column 0 for rows whose display text is "boot", and exactly
              // one match is required.
              const QModelIndexList boot = p_kPage.ui()->m_pkParameterView->model()->match(
                  p_kPage.ui()->m_pkParameterView->model()->index(0, 0), Qt::DisplayRole,
                  QStringLiteral("boot"));
              ASSERT_EQ(boot.size(), 1);
              select(p_kPage.ui()->m_pkParameterView, boot.front().row());
              p_kAnswerer.then([](QWidget* p_pkDialog) {
                  QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
                  table->selectRow(0);
                  p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkRemoveButton"))->click();
                  Answerer::click(p_pkDialog, QStringLiteral("OK"));
              });
              // A refusal, then the dialog again, cancelled.
              p_kAnswerer.thenClick(QStringLiteral("OK"));
              p_kAnswerer.thenClick(QStringLiteral("Cancel"));
              invokeSlot(p_kPage, "onEditParameter");
          } },
        { "remove every parameter",
          [okToAll](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString&) {
              // Rows are visited from last to first, so removing a row never shifts the rows still
              // to be visited.
              for (int row = p_kPage.ui()->m_pkParameterView->model()->rowCount() - 1; row >= 0; --row) {
                  select(p_kPage.ui()->m_pkParameterView, row);
                  okToAll(p_kAnswerer, 1);
                  // One OK answers whatever dialog the removal opens.
                  invokeSlot(p_kPage, "onRemoveParameter");
              }
          } },
        { "add the DFU template",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString& p_sDir) {
              p_kAnswerer.then(
                  templateFiles(p_sDir, { "u-boot_file", "u-boot-env_file", "boot_file", "rootfs_file" }));
              addTemplate(p_kPage, "flashWithDfu.json");
          } },
        { "add the firmware template with its optional files left empty",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString& p_sDir) {
              // Only these two fields are filled; the rest stay empty.
              p_kAnswerer.then(templateFiles(p_sDir, { "ifwi_file", "fw_dnx_file" }));
              addTemplate(p_kPage, "flashFwOsWithTrelk.json");
          } },
        { "add the PMIC template",
          [](FlashEditorWidget& p_kPage, Answerer& p_kAnswerer, const QString& p_sDir) {
              p_kAnswerer.then(templateFiles(p_sDir, { "ifwi_file", "fw_dnx_file" }));
              addTemplate(p_kPage, "PmicNvmUpdateWithTrelk.json");
          } },
    };
    // This is the empty file that templateFiles gives to every field.
    QFile firmware(QDir(m_folder.path()).filePath(QStringLiteral("fw.bin")));
    ASSERT_TRUE(firmware.open(QIODevice::WriteOnly));
    firmware.close();
    // Every operation runs once over each fixture, and each run gets a new page loaded from the
    // same copied path.
    for (const char* fixture : { "editor-configurations.json", "editor-round-trip.json" }) {
        const QString path = copy(QString::fromLatin1(fixture));
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(fixture) + ": " + operation.name);
            FlashEditorWidget page(nullptr);
            page.init();
            ASSERT_TRUE(page.loadFile(path, false));
            const QByteArray before = written(*page.getFlashFile(), m_folder.path());
            {
                guitest::ModalAnswerer answerer;
                operation.run(page, answerer, m_folder.path());
                // The bool counts as 0 or 1. The sum is positive only if the operation answered a
                // dialog or changed the written text, so an operation that did nothing fails.
                EXPECT_GT(answerer.answered() + (before != written(*page.getFlashFile(), m_folder.path())),
                          0);
            }
            const FlashFileManager& file = *page.getFlashFile();
            // No command may be left that belongs to no configuration.
            EXPECT_EQ(editortest::commandsOfNoConfiguration(file), 0u);
            // The edited file must write, load again and write again to the same text.
            writesAndReadsBack(file, m_folder.path());
        }
    }
}

} // namespace
