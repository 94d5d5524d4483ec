// Helpers of the editor page's tests: a page fixture with copies of the
// fixtures, access to the page's form, invoking its private slots by name,
// selecting rows, the names of the enabled controls, and answers to the
// command and parameter editors.
#pragma once

#include "GuiTestSupport.h"

#include <FlashCommand.h>
#include <FlashConfiguration.h>
#include <FlashEditorWidget.h>
#include <FlashFileManager.h>
#include <FlashParameter.h>
#include <ToolConst.h>
#include <ui_FlashEditorWidget.h>

#include <FileBrowserWidget.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace editortest {

class EditorPageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString copy(const QString& p_sName) { return guitest::copyFixture(p_sName, m_folder.path()); }

    static Ui_FlashEditorWidget& ui(const FlashEditorWidget& p_kPage) { return *p_kPage.ui(); }

    // Runs a slot of the page by name, as a direct call.
    template <class... Arguments>
    static void invoke(FlashEditorWidget& p_kPage, const char* p_pcSlot, Arguments... p_kArguments)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&p_kPage, p_pcSlot, Qt::DirectConnection, p_kArguments...))
            << p_pcSlot;
    }

    static void selectRows(QAbstractItemView* p_pkView, const std::vector<int>& p_kRows)
    {
        p_pkView->selectionModel()->clearSelection();
        for (int row : p_kRows) {
            p_pkView->selectionModel()->select(p_pkView->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    static QStringList selectedRowNumbers(QAbstractItemView* p_pkView)
    {
        QStringList rows;
        for (const QModelIndex& index : p_pkView->selectionModel()->selectedRows(0)) {
            rows << QString::number(index.row());
        }
        rows.sort();
        return rows;
    }

    static QStringList sorted(QStringList p_kNames)
    {
        p_kNames.sort();
        return p_kNames;
    }

    // The controls of the page's table whose own enabled flag is set.
    static QStringList enabledControls(const FlashEditorWidget& p_kPage)
    {
        const Ui_FlashEditorWidget& form = ui(p_kPage);
        const std::vector<std::pair<const char*, QWidget*>> controls = {
            { "m_pkEditParameterButton", form.m_pkEditParameterButton },
            { "m_pkAddParameterButton", form.m_pkAddParameterButton },
            { "m_pkRemoveParameterButton", form.m_pkRemoveParameterButton },
            { "m_pkParameterView", form.m_pkParameterView },
            { "m_pkRemoveCommandButton", form.m_pkRemoveCommandButton },
            { "m_pkCommandView", form.m_pkCommandView },
            { "m_pkCommandUpButton", form.m_pkCommandUpButton },
            { "m_pkEditCommandButton", form.m_pkEditCommandButton },
            { "m_pkCommandDownButton", form.m_pkCommandDownButton },
            { "m_pkAddCommandButton", form.m_pkAddCommandButton },
            { "m_pkTemplateCombo", form.m_pkTemplateCombo },
            { "m_pkAddTemplateButton", form.m_pkAddTemplateButton },
            { "m_pkFileControl1", form.m_pkFileControl1 },
            { "m_pkGeneralControl1", form.m_pkGeneralControl1 },
            { "m_pkResetFileButton", form.m_pkResetFileButton },
            { "m_pkGeneralControl2", form.m_pkGeneralControl2 },
            { "m_pkFileControl2", form.m_pkFileControl2 },
            { "m_pkConfigurationControl1", form.m_pkConfigurationControl1 },
            { "m_pkConfigurationCombo", form.m_pkConfigurationCombo },
            { "m_pkConfigurationControl2", form.m_pkConfigurationControl2 },
            { "m_pkStartStateCombo", form.m_pkStartStateCombo },
            { "m_pkGeneralControl3", form.m_pkGeneralControl3 },
            { "m_pkConfigurationControl3", form.m_pkConfigurationControl3 },
            { "m_pkConfigurationControl4", form.m_pkConfigurationControl4 },
            { "m_pkConfigurationControl5", form.m_pkConfigurationControl5 },
            { "m_pkGroupsButton", form.m_pkGroupsButton },
        };
        QStringList enabled;
        for (const auto& control : controls) {
            // Set by setEnabled(false) on the control itself, not by a disabled parent.
            if (!control.second->testAttribute(Qt::WA_ForceDisabled)) {
                enabled << QString::fromLatin1(control.first);
            }
        }
        enabled.sort();
        return enabled;
    }

    // The tool parameter texts of a command list, "-" for an empty slot.
    static QStringList describe(const std::vector<QSharedPointer<FlashCommand>>& p_kCommands)
    {
        QStringList texts;
        for (const QSharedPointer<FlashCommand>& command : p_kCommands) {
            texts << (command ? command->getDescription() : QStringLiteral("-"));
        }
        return texts;
    }

    // The file as the writer writes it, relative to the folder.
    static QByteArray written(const FlashFileManager& p_kFile, const QString& p_sDir)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(p_kFile.toJson(p_sDir, buffer));
        return buffer.data();
    }

    // Writes the file, reads it back with every configuration checked and
    // writes that again: the same text both times. False, after reporting
    // why, when the written file does not load again.
    static bool writesAndReadsBack(const FlashFileManager& p_kFile, const QString& p_sDir)
    {
        const QByteArray first = written(p_kFile, p_sDir);
        guitest::LogLines lines;
        const QSharedPointer<FlashFileManager> reread = FlashFileManager::loadFromMemory(p_sDir, first, true);
        if (!reread) {
            ADD_FAILURE() << "the written file does not load again:\n"
                          << lines.dump().toStdString() << "\n"
                          << first.toStdString();
            return false;
        }
        EXPECT_EQ(written(*reread, p_sDir).toStdString(), first.toStdString());
        return true;
    }

    QTemporaryDir m_folder;
    // A box or dialog of the page that no answer closes ends the test.
    guitest::ModalWatchdog m_kWatchdog;
};

// The page with the four-configuration fixture loaded.
class LoadedEditorTest : public EditorPageTest
{
protected:
    void SetUp() override
    {
        EditorPageTest::SetUp();
        m_page.init();
        ASSERT_TRUE(m_page.loadFile(copy("editor-configurations.json"), true));
        m_file = m_page.getFlashFile();
    }

    FlashEditorWidget m_page { nullptr };
    QSharedPointer<FlashFileManager> m_file;
};

// The commands of the master list that no configuration runs: the writer
// writes them for none, and a reader leaves them out.
inline size_t commandsOfNoConfiguration(const FlashFileManager& p_kFile)
{
    size_t count = 0;
    for (const QSharedPointer<FlashCommand>& command : p_kFile.getCommandList()) {
        bool held = false;
        for (const auto& entry : p_kFile.getConfigurationsList()) {
            const auto& runs = entry.second->getCommands();
            held = held || std::find(runs.begin(), runs.end(), command) != runs.end();
        }
        count += held ? 0 : 1;
    }
    return count;
}

// The check boxes of the command editor's configurations.
inline QList<QCheckBox*> configurationBoxes(QWidget* p_pkDialog)
{
    QList<QCheckBox*> boxes;
    for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
        if (box->parentWidget()->objectName() == QStringLiteral("m_pkConfigsGroup")) {
            boxes << box;
        }
    }
    return boxes;
}

// Answers the command editor: picks the kind when one is given, fills the
// named lines, ticks only the listed configurations when a list is given,
// then presses OK.
inline guitest::ModalAnswerer::Action commandForm(const QString& p_sKind,
                                                  const std::vector<std::pair<QString, QString>>& p_kFields,
                                                  const QStringList& p_kTicked)
{
    return [=](QWidget* p_pkDialog) {
        if (!p_sKind.isEmpty()) {
            p_pkDialog->findChild<QComboBox*>(QStringLiteral("m_pkCommandType"))->setCurrentText(p_sKind);
        }
        for (const auto& field : p_kFields) {
            QLineEdit* line = p_pkDialog->findChild<QLineEdit*>(field.first);
            ASSERT_NE(line, nullptr) << field.first.toStdString();
            line->setText(field.second);
        }
        if (!p_kTicked.isEmpty()) {
            for (QCheckBox* box : configurationBoxes(p_pkDialog)) {
                box->setChecked(p_kTicked.contains(box->objectName()));
            }
        }
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    };
}

// Answers the parameter editor of a new parameter: key (also its name), kind
// and one option (id, value, description) that only the listed
// configurations choose, then OK.
inline guitest::ModalAnswerer::Action newChosenParameter(const QString& p_sKey, const char* p_pcRadio,
                                                         const std::array<QString, 3>& p_kOption,
                                                         const QStringList& p_kChoosing)
{
    return [=](QWidget* p_pkDialog) {
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->setText(p_sKey);
        p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkName"))->setText(p_sKey);
        p_pkDialog->findChild<QRadioButton*>(QString::fromLatin1(p_pcRadio))->click();
        QTimer::singleShot(0, [=] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>(QStringLiteral("id"))->setText(p_kOption[0]);
            if (FileBrowserWidget* browser = dialog->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
                browser->setFile(p_kOption[1]);
            } else {
                dialog->findChild<QLineEdit*>(QStringLiteral("value"))->setText(p_kOption[1]);
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("desc"))->setText(p_kOption[2]);
            for (QCheckBox* box :
                 dialog->findChild<QWidget*>(QStringLiteral("configs"))->findChildren<QCheckBox*>()) {
                box->setChecked(p_kChoosing.contains(box->objectName()));
            }
            guitest::ModalAnswerer::click(dialog, QStringLiteral("OK"));
        });
        p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkAddButton"))->click();
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    };
}

} // namespace editortest
