// One run of edits through the editor page over a 3.0 file with build
// information, variables, groups, platforms, a hidden configuration and
// documentation; the file the writer then produces reads back and writes
// again to the same text, holds the edits and keeps what was not edited.

#include "FlashEditorTestSupport.h"

#include <FileBrowserWidget.h>
#include <JsonObject.h>

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

namespace {

using editortest::EditorPageTest;

QVariantMap parse(const QByteArray& p_kText)
{
    JsonObject object;
    EXPECT_TRUE(object.loadMemory(p_kText));
    return object.toQVariantMap();
}

QVariantMap at(const QVariantMap& p_kMap, const QStringList& p_kPath)
{
    QVariantMap map = p_kMap;
    for (const QString& key : p_kPath) {
        map = map.value(key).toMap();
    }
    return map;
}

QByteArray written(const FlashFileManager& p_kFile, const QString& p_sDir)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(p_kFile.toJson(p_sDir, buffer));
    return buffer.data();
}

TEST_F(EditorPageTest, EditsThroughThePageSurviveTheWriterAndTheReader)
{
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
    invoke(page, "onAddConfiguration");
    ASSERT_TRUE(file->getConfiguration(QStringLiteral("added")));

    // Back to Full: a command below row 0, for every configuration but hidden.
    QComboBox* configurations = ui(page).m_pkConfigurationCombo;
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
    EXPECT_EQ(answerer.answered(), 5);
    EXPECT_TRUE(answerer.done());

    // Written, read back, written again: the same text.
    const QByteArray first = written(*file, dir);
    const QSharedPointer<FlashFileManager> reread = FlashFileManager::loadFromMemory(dir, first, true);
    ASSERT_TRUE(reread) << first.toStdString();
    const QByteArray second = written(*reread, dir);
    EXPECT_EQ(second.toStdString(), first.toStdString());

    // The edits are in it.
    const QVariantMap root = parse(first);
    const QVariantMap flash = root.value(QStringLiteral("flash")).toMap();
    const QVariantMap writtenConfigurations = flash.value(QStringLiteral("configurations")).toMap();
    EXPECT_EQ(writtenConfigurations.keys(), QStringList({ "added", "full", "hidden" }));
    EXPECT_EQ(reread->getConfiguration(QStringLiteral("added"))->getStartState(), DeviceState::Mos);
    EXPECT_EQ(
        describe(reread->getCommandList()),
        QStringList({ "Flash boot, edited", "Reboot", "Common step", "Flashing u-boot0",
                      "Flashing u-boot-env0", "Flashing u-boot-env1", "Flashing boot", "Flashing rootfs" }));
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("full"))->getCommands()),
              describe(reread->getCommandList()));
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("hidden"))->getCommands()),
              QStringList({ "Flash boot, edited", "-", "Common step", "-", "-", "-", "-", "-" }));
    EXPECT_EQ(describe(reread->getConfiguration(QStringLiteral("added"))->getCommands()),
              QStringList({ "-", "Reboot", "-", "-", "-", "-", "-", "-" }));
    const QVariantMap boot = at(flash, { "parameters", "boot", "options" });
    EXPECT_EQ(boot.keys(), QStringList({ "a", "b" }));
    for (const char* key : { "u-boot_file", "u-boot-env_file", "boot_file", "rootfs_file" }) {
        EXPECT_TRUE(reread->getParameter(QString::fromLatin1(key))) << key;
    }
    EXPECT_EQ(reread->getConfiguration(QStringLiteral("full"))->getParameterValueId(QStringLiteral("boot")),
              QStringLiteral("b"));
    EXPECT_EQ(at(writtenConfigurations, { "full", "groupsState" }),
              at(fixture, { "flash", "configurations", "full", "groupsState" }));

    // What was not edited equals the fixture.
    EXPECT_EQ(root.value(QStringLiteral("build_info")), fixture.value(QStringLiteral("build_info")));
    EXPECT_TRUE(first.contains("18446744073709551615")) << first.toStdString();
    EXPECT_TRUE(first.contains("Vorteq-Rundlauf Größe 7"));
    EXPECT_EQ(at(flash, { "parameters", "serial" }), at(fixture, { "flash", "parameters", "serial" }));
    EXPECT_EQ(flash.value(QStringLiteral("groups")),
              at(fixture, { "flash" }).value(QStringLiteral("groups")));
    EXPECT_EQ(flash.value(QStringLiteral("platforms")),
              at(fixture, { "flash" }).value(QStringLiteral("platforms")));
    const QVariantMap hidden = at(fixture, { "flash", "configurations", "hidden" });
    for (auto it = hidden.constBegin(); it != hidden.constEnd(); ++it) {
        EXPECT_EQ(at(writtenConfigurations, { "hidden" }).value(it.key()), it.value())
            << it.key().toStdString();
    }
}

} // namespace
