// Random edits through the editor page, its dialogs answered as an operator
// might answer them: boxes with Yes or OK, a dialog that comes back after a
// refusal with Cancel. After every edit no configuration has a reason a
// reader would refuse it and no command is left without configuration;
// every 20 edits the file is written, opened again with every configuration
// checked, and the edits go on over the file opened again. One starting file
// sets a variable in its first command and uses it in its second, so that
// moves, removals and templates meet the order the reader checks. The run
// prints, per kind of edit, how many it made and how many were refused, and
// how many files it read back.
//
// The seed is fixed, so a run repeats. VQ_EDITOR_RANDOM_EDITS sets the
// number of edits per starting file (200 unless given), VQ_EDITOR_RANDOM_SEED
// the seed.

#include "FlashEditorTestSupport.h"

#include <FileBrowserWidget.h>
#include <FlashGroup.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using editortest::EditorPageTest;

// Returns the variable's value only when it is set and parses as an integer. If it is unset or not
// a number, such as VQ_EDITOR_RANDOM_EDITS=abc, the default is used and the run makes 200 edits.
int settingOf(const char* p_pcName, int p_iDefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(p_pcName, &ok);
    return ok ? value : p_iDefault;
}

// Runs one starting file's edits. It calls the page's slots directly and answers the modal dialogs
// they open through m_kAnswers. All draws come from one engine, so the edit sequence depends on
// the seed and on the order of the pick calls below.
class RandomEdits
{
public:
    // Boxes are answered Yes (or OK) and their texts kept; a dialog that
    // comes back within an edit is cancelled.
    RandomEdits(FlashEditorWidget& p_kPage, const QString& p_sFolder, unsigned p_uSeed)
        : m_kPage(p_kPage)
        , m_sFolder(p_sFolder)
        , m_kRandom(p_uSeed)
    {
        // Any window that no answer queued by answerDialog claims lands in this handler. The box
        // text is recorded before the click, so the test counts every box, whatever the click
        // leads to.
        m_kAnswers.otherwise([this](QWidget* p_pkWindow) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(p_pkWindow)) {
                m_kBoxes << box->text();
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
            } else {
                // Any other dialog is closed with Cancel.
                guitest::ModalAnswerer::click(p_pkWindow, QStringLiteral("Cancel"));
            }
        });
    }

    // The texts of the boxes answered since the last call.
    QStringList takeBoxes()
    {
        // Swapping leaves m_kBoxes empty, so the next call sees only boxes that appear after this
        // one.
        QStringList boxes;
        boxes.swap(m_kBoxes);
        return boxes;
    }

    // One random edit; its name.
    std::string run()
    {
        using Edit = void (RandomEdits::*)();
        // An entry listed twice is drawn twice as often. There are 19 entries, so "add a command"
        // comes up with odds of 2 in 19. The list is static and is built once for all instances.
        static const std::vector<std::pair<const char*, Edit>> edits = {
            { "add a command", &RandomEdits::addCommand },
            { "add a command", &RandomEdits::addCommand },
            { "edit a command", &RandomEdits::editCommand },
            { "edit a command", &RandomEdits::editCommand },
            { "remove commands", &RandomEdits::removeCommands },
            { "move commands up", &RandomEdits::moveUp },
            { "move commands down", &RandomEdits::moveDown },
            { "add a parameter", &RandomEdits::addParameter },
            { "add a parameter", &RandomEdits::addParameter },
            { "edit a parameter", &RandomEdits::editParameter },
            { "edit a parameter", &RandomEdits::editParameter },
            { "remove parameters", &RandomEdits::removeParameters },
            { "add a configuration", &RandomEdits::addConfiguration },
            { "remove a configuration", &RandomEdits::removeConfiguration },
            { "make a configuration default", &RandomEdits::makeDefault },
            { "change the start state", &RandomEdits::changeStartState },
            { "switch the groups", &RandomEdits::switchGroups },
            { "choose another configuration", &RandomEdits::chooseConfiguration },
            { "add a template", &RandomEdits::addTemplate },
        };
        // pick(19) yields 0 to 18. For example, a draw of 0 or 1 runs addCommand.
        const auto& edit = edits[pick(edits.size())];
        (this->*edit.second)();
        // An edit whose dialog did not show leaves no answer behind.
        m_kAnswers.forget();
        // The name becomes the test's map key, so the duplicated entries add to one count.
        return edit.first;
    }

private:
    // Draws uniformly in 0..count-1. A count of 0 returns 0 without drawing, so an empty view does
    // not advance the engine.
    size_t pick(size_t p_uCount)
    {
        return p_uCount == 0 ? 0 : std::uniform_int_distribution<size_t>(0, p_uCount - 1)(m_kRandom);
    }
    // pick(100) yields 0..99. For example, chance(30) is true for the 30 values 0..29.
    bool chance(int p_iPercent) { return int(pick(100)) < p_iPercent; }
    // Callers here always pass lists that are not empty.
    template <class T> const T& any(const std::vector<T>& p_kItems)
    {
        return p_kItems[pick(p_kItems.size())];
    }

    Ui_FlashEditorWidget& ui() { return *m_kPage.ui(); }

    // The answer to the edit's first dialog (a box is not one).
    void answerDialog(guitest::ModalAnswerer::Action p_kAnswer)
    {
        // The predicate refuses message boxes, so a box leaves this answer waiting for a real
        // dialog.
        m_kAnswers.then(std::move(p_kAnswer), [](QWidget* p_pkWindow) {
            return qobject_cast<QMessageBox*>(p_pkWindow) == nullptr;
        });
    }
    FlashFileManager& file() { return *m_kPage.getFlashFile(); }

    // A direct connection runs the slot synchronously, so its modal dialogs open and are answered
    // within this call. A failing ASSERT returns only from invoke, not from the edit that called
    // it.
    void invoke(const char* p_pcSlot)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&m_kPage, p_pcSlot, Qt::DirectConnection)) << p_pcSlot;
    }

    // Up to three random rows of a view, or none.
    void selectSome(QAbstractItemView* p_pkView, int p_iAtLeast)
    {
        std::vector<int> rows;
        const int count = p_pkView->model()->rowCount();
        // With p_iAtLeast 0 the count is 0..3, and with 1 it is 1..3. An empty view gives 0 even
        // when at least one row is asked for.
        const int wanted = count == 0 ? 0 : p_iAtLeast + int(pick(size_t(4 - p_iAtLeast)));
        for (int i = 0; i < wanted; ++i) {
            // Rows are drawn with repetition. Drawing 2, 2 and 0 selects only two rows.
            rows.push_back(int(pick(size_t(count))));
        }
        // Clearing first keeps the previous edit's selection from carrying over.
        p_pkView->selectionModel()->clearSelection();
        for (int row : rows) {
            // Selecting whole rows from column 0 gives the slots a row selection, as a click on
            // the view would.
            p_pkView->selectionModel()->select(p_pkView->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QStringList configurationKeys()
    {
        QStringList keys;
        for (const auto& entry : file().getConfigurationsList()) {
            keys << entry.first;
        }
        return keys;
    }

    // A text with references: to parameters of the file (variables too), to
    // an option through a selector, to nothing declared, or none at all.
    QString referencingText()
    {
        // The list holds an undeclared key and flashDir besides the file's own parameter keys, so
        // a reference may resolve or may not.
        std::vector<QString> keys = { QStringLiteral("nosuch"), QStringLiteral("flashDir") };
        for (const auto& entry : file().getParametersList()) {
            keys.push_back(entry.first);
        }
        // Cases 0 to 2 each have odds of 1 in 5. The default takes 3 and 4, so a single reference
        // comes up 2 times in 5.
        switch (pick(5)) {
        case 0:
            return QStringLiteral("flash part image.img");
        case 1:
            return QStringLiteral("flash part ${%1,%2}").arg(any(keys), any(keys));
        case 2:
            return QStringLiteral("flash ${%1} ${%2}").arg(any(keys), any(keys));
        default:
            return QStringLiteral("flash part ${%1}").arg(any(keys));
        }
    }

    // Ticks each configuration box with even odds, at least one.
    void tickSome(QWidget* p_pkDialog)
    {
        const QList<QCheckBox*> boxes = editortest::configurationBoxes(p_pkDialog);
        for (QCheckBox* box : boxes) {
            // Each box is drawn independently, so all of them may come out unticked.
            box->setChecked(chance(50));
        }
        if (!boxes.isEmpty()) {
            // Forcing one random box on ensures a tick whenever the form has boxes. For example,
            // three boxes all drawn off, then pick(3) = 1, ticks the second.
            boxes[int(pick(size_t(boxes.size())))]->setChecked(true);
        }
    }

    // Fills what the command's form has of arguments, a source and a
    // description, ticks some configurations and presses OK.
    void fillCommand(QWidget* p_pkDialog)
    {
        for (const char* name : { "args", "source" }) {
            // A form without one of these fields is skipped, because findChild finds nothing under
            // that name.
            if (QLineEdit* line = p_pkDialog->findChild<QLineEdit*>(QString::fromLatin1(name))) {
                line->setText(referencingText());
            }
        }
        if (QLineEdit* description = p_pkDialog->findChild<QLineEdit*>(QStringLiteral("description"))) {
            // The counter runs over the whole instance, so descriptions within one starting file
            // go Step 1, Step 2 and so on without repeating.
            description->setText(QStringLiteral("Step %1").arg(++m_iSteps));
        }
        // In 1 case in 5 the configuration boxes keep whatever the dialog set itself.
        if (chance(80)) {
            tickSome(p_pkDialog);
        }
        guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
    }

    void addCommand()
    {
        // Zero to three rows may be selected, so commands are added both with and without a
        // selection.
        selectSome(ui().m_pkCommandView, 0);
        const QString kind = any(std::vector<QString> { QStringLiteral("Fastboot"), QStringLiteral("ADB"),
                                                        QStringLiteral("Notifier") });
        answerDialog([this, kind](QWidget* p_pkDialog) {
            // The kind is set before filling, because fillCommand looks fields up by name in the
            // form as it stands at that moment.
            p_pkDialog->findChild<QComboBox*>(QStringLiteral("m_pkCommandType"))->setCurrentText(kind);
            fillCommand(p_pkDialog);
        });
        invoke("onAddCommand");
    }

    void editCommand()
    {
        // At least one row is selected whenever the view has any.
        selectSome(ui().m_pkCommandView, 1);
        answerDialog([this](QWidget* p_pkDialog) { fillCommand(p_pkDialog); });
        invoke("onEditCommand");
    }

    void removeCommands()
    {
        selectSome(ui().m_pkCommandView, 1);
        // No dialog is queued. Any box the removal raises goes to the default handler and is
        // answered Yes.
        invoke("onRemoveCommand");
    }

    void moveUp()
    {
        selectSome(ui().m_pkCommandView, 1);
        // An empty view leaves nothing selected, and the slot is called all the same.
        invoke("onCommandUp");
    }

    void moveDown()
    {
        selectSome(ui().m_pkCommandView, 1);
        invoke("onCommandDown");
    }

    // Adds an option through the editor's add dialog: id, a value (a file
    // that exists or one that does not in File mode) and the configurations
    // that choose it.
    void addOption(QWidget* p_pkDialog)
    {
        // The few short ids, one of them empty, recur across calls, so an id already taken comes
        // up often.
        const QString id = any(std::vector<QString> { QStringLiteral("a"), QStringLiteral("b"),
                                                      QStringLiteral("c"), QStringLiteral("") });
        const QString value = chance(60) ? QStringLiteral("fw.bin") : QStringLiteral("missing.bin");
        // These draws happen before the enabled check and before the timer. The engine therefore
        // advances the same way whether or not the dialog opens, and the timer lambda, which
        // cannot reach the engine, gets its values ready-made.
        const std::vector<bool> ticks = { chance(50), chance(50), chance(50), chance(50), chance(50) };
        QToolButton* add = p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkAddButton"));
        if (!add->isEnabled()) {
            return;
        }
        // The timer is queued before add->click(). The option dialog's modal loop then runs it, so
        // activeModalWidget is that dialog. A failing ASSERT returns only from the lambda.
        QTimer::singleShot(0, [id, value, ticks] {
            QWidget* option = QApplication::activeModalWidget();
            ASSERT_NE(option, nullptr);
            ASSERT_NE(option->findChild<QWidget*>(QStringLiteral("configs")), nullptr);
            option->findChild<QLineEdit*>(QStringLiteral("id"))->setText(id);
            // The widget named "value" is a file browser or a line edit, depending on the kind
            // chosen for the parameter.
            if (FileBrowserWidget* browser = option->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
                browser->setFile(value);
            } else {
                option->findChild<QLineEdit*>(QStringLiteral("value"))->setText(value);
            }
            option->findChild<QLineEdit*>(QStringLiteral("desc"))->setText(QStringLiteral("Option ") + id);
            int number = 0;
            for (QCheckBox* box :
                 option->findChild<QWidget*>(QStringLiteral("configs"))->findChildren<QCheckBox*>()) {
                // The five ticks are reused in turn. With seven boxes, the sixth box takes
                // ticks[0].
                box->setChecked(ticks[size_t(number++) % ticks.size()]);
            }
            // A taken id brings the same dialog back.
            const QPointer<QWidget> shown = option;
            // OK is pressed after the QPointer is taken. If the dialog is deleted once it closes,
            // the pointer goes null.
            guitest::ModalAnswerer::click(option, QStringLiteral("OK"));
            QTimer::singleShot(0, [shown] {
                // This second timer runs after the OK has been handled. If the same dialog is
                // still the active modal window, it was kept open, and Cancel closes it.
                if (shown && shown == QApplication::activeModalWidget()) {
                    guitest::ModalAnswerer::click(shown, QStringLiteral("Cancel"));
                }
            });
        });
        add->click();
    }

    // Edits an option: its value and the configurations that choose it.
    void editOption(QWidget* p_pkDialog)
    {
        QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
        // With no options there is nothing to edit, and no timer is queued.
        if (table->model()->rowCount() == 0) {
            return;
        }
        table->clearSelection();
        table->selectRow(int(pick(size_t(table->model()->rowCount()))));
        // The values are drawn here because the lambda cannot reach the engine. The other value
        // comes up 3 times in 10.
        const std::vector<bool> ticks = { chance(50), chance(50), chance(50), chance(50), chance(50) };
        const bool otherValue = chance(30);
        QTimer::singleShot(0, [ticks, otherValue] {
            QWidget* option = QApplication::activeModalWidget();
            ASSERT_NE(option, nullptr);
            ASSERT_NE(option->findChild<QWidget*>(QStringLiteral("configs")), nullptr);
            if (otherValue) {
                if (FileBrowserWidget* browser
                    = option->findChild<FileBrowserWidget*>(QStringLiteral("value"))) {
                    // A file browser gets a file name that was never created, and a line edit gets
                    // plain text.
                    browser->setFile(QStringLiteral("missing.bin"));
                } else {
                    option->findChild<QLineEdit*>(QStringLiteral("value"))->setText(QStringLiteral("other"));
                }
            }
            int number = 0;
            for (QCheckBox* box :
                 option->findChild<QWidget*>(QStringLiteral("configs"))->findChildren<QCheckBox*>()) {
                box->setChecked(ticks[size_t(number++) % ticks.size()]);
            }
            guitest::ModalAnswerer::click(option, QStringLiteral("OK"));
        });
        // The click opens the edit dialog, which the timer queued above answers.
        p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkEditButton"))->click();
    }

    void chooseKind(QWidget* p_pkDialog)
    {
        const char* radio
            = any(std::vector<const char*> { "m_pkFileRadio", "m_pkTempFileRadio", "m_pkTextRadio" });
        // Clicking a radio button can change which widget the dialog shows under the name "value".
        p_pkDialog->findChild<QRadioButton*>(QString::fromLatin1(radio))->click();
    }

    void addParameter()
    {
        // The key list is short and repeats across edits, so keys already in the file come up
        // often.
        const QString key = any(std::vector<QString> { QStringLiteral("img"), QStringLiteral("extra"),
                                                       QStringLiteral("modem"), QStringLiteral("boot"),
                                                       QStringLiteral("spare") });
        answerDialog([this, key](QWidget* p_pkDialog) {
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkId"))->setText(key);
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("m_pkName"))
                ->setText(QStringLiteral("Name of ") + key);
            chooseKind(p_pkDialog);
            // Each new parameter gets one or two options.
            const size_t options = 1 + pick(2);
            for (size_t i = 0; i < options; ++i) {
                addOption(p_pkDialog);
            }
            // If the dialog refuses OK and stays open, the default handler cancels it.
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke("onAddParameter");
    }

    void editParameter()
    {
        selectSome(ui().m_pkParameterView, 1);
        // The edit dialog is opened only for exactly one selected row. Two or three rows, or an
        // empty view, end the edit here.
        if (ui().m_pkParameterView->selectionModel()->selectedRows().size() != 1) {
            return;
        }
        answerDialog([this](QWidget* p_pkDialog) {
            // Each of the four changes has odds of 1 in 4.
            switch (pick(4)) {
            case 0: {
                QTableView* table = p_pkDialog->findChild<QTableView*>(QStringLiteral("m_pkOptionView"));
                // The removal button is only used when there is an option to remove.
                if (table->model()->rowCount() > 0) {
                    table->clearSelection();
                    table->selectRow(int(pick(size_t(table->model()->rowCount()))));
                    p_pkDialog->findChild<QToolButton*>(QStringLiteral("m_pkRemoveButton"))->click();
                }
                break;
            }
            case 1:
                chooseKind(p_pkDialog);
                break;
            case 2:
                addOption(p_pkDialog);
                break;
            default:
                editOption(p_pkDialog);
                break;
            }
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke("onEditParameter");
    }

    void removeParameters()
    {
        selectSome(ui().m_pkParameterView, 1);
        invoke("onRemoveParameter");
    }

    void addConfiguration()
    {
        // The three ids repeat across edits, so an id already in the file comes up.
        const QString id = any(std::vector<QString> { QStringLiteral("added"), QStringLiteral("extra"),
                                                      QStringLiteral("full") });
        answerDialog([id](QWidget* p_pkDialog) {
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("id"))->setText(id);
            p_pkDialog->findChild<QLineEdit*>(QStringLiteral("name"))
                ->setText(QStringLiteral("Name of ") + id);
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke("onAddConfiguration");
    }

    void chooseConfiguration()
    {
        QComboBox* combo = ui().m_pkConfigurationCombo;
        // The slot is invoked right after the index is set, so the page's response does not depend
        // on the combo's signals.
        combo->setCurrentIndex(int(pick(size_t(combo->count()))));
        invoke("onConfigurationChange");
    }

    void removeConfiguration()
    {
        // The configuration removed is the one just chosen at random.
        chooseConfiguration();
        invoke("onRemoveConfiguration");
    }

    void makeDefault()
    {
        // The configuration made default is the one chosen at random just before.
        chooseConfiguration();
        invoke("onMakeConfigurationDefault");
    }

    void changeStartState()
    {
        // The slot gets a state index from 0 to 3 as its int argument.
        ASSERT_TRUE(QMetaObject::invokeMethod(&m_kPage, "onStartStateChange", Qt::DirectConnection,
                                              Q_ARG(int, int(pick(4)))));
    }

    void switchGroups()
    {
        // A disabled button ends the edit with no draw made.
        if (!ui().m_pkGroupsButton->isEnabled()) {
            return;
        }
        answerDialog([this](QWidget* p_pkDialog) {
            // Every check box in the groups dialog is set, each with odds of 1 in 2.
            for (QCheckBox* box : p_pkDialog->findChildren<QCheckBox*>()) {
                box->setChecked(chance(50));
            }
            guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
        });
        invoke("onChangeFlashGroups");
    }

    // Adds the DFU template with its form answered, or a template without
    // form whose command uses the variable token: below the setter of a file
    // that sets it, it reads again; anywhere else it cannot.
    void addTemplate()
    {
        const bool dfu = chance(50);
        JsonObject content;
        if (dfu) {
            // The DFU template is read from the Qt resources and the other from the test fixtures.
            // A failed load returns from addTemplate only.
            QFile resource(QStringLiteral(":/templates/flashWithDfu.json"));
            ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
            ASSERT_TRUE(content.loadMemory(resource.readAll()));
        } else {
            ASSERT_TRUE(content.loadFile(guitest::guiFixture(QStringLiteral("template-using-token.json"))));
        }
        QComboBox* templates = ui().m_pkTemplateCombo;
        // Clearing leaves this template as the combo's only item, so index 0 picks it. Its content
        // rides along as the item's data.
        templates->clear();
        templates->addItem(dfu ? QStringLiteral("DFU") : QStringLiteral("Token"), content.toQVariantMap());
        templates->setCurrentIndex(0);
        // The selection may be empty or hold up to three rows, so templates land in various
        // places.
        selectSome(ui().m_pkCommandView, 0);
        // fw.bin is the empty file the test creates in the folder, so the DFU form points at a
        // file that exists.
        const QString image = QDir(m_sFolder).filePath(QStringLiteral("fw.bin"));
        // The token template has no form, so no answer is queued for it.
        if (dfu) {
            answerDialog([image](QWidget* p_pkDialog) {
                for (FileBrowserWidget* browser : p_pkDialog->findChildren<FileBrowserWidget*>()) {
                    browser->setFile(image);
                }
                guitest::ModalAnswerer::click(p_pkDialog, QStringLiteral("OK"));
            });
        }
        invoke("onAddTemplateCommand");
    }

    // The page is declared before this object in the test's loop, so it outlives it.
    FlashEditorWidget& m_kPage;
    guitest::ModalAnswerer m_kAnswers;
    QStringList m_kBoxes;
    QString m_sFolder;
    // Each starting file seeds its own engine with the same seed, so its first edit kind is the
    // same each time. Later draws differ with the file's contents.
    std::mt19937 m_kRandom;
    int m_iSteps = 0;
};

TEST_F(EditorPageTest, RandomEditsLeaveAFileThatLoadsAgain)
{
    // A value of 0 runs no edits and no read-backs.
    const int edits = settingOf("VQ_EDITOR_RANDOM_EDITS", 200);
    // The value is converted to unsigned, so a negative setting wraps around.
    const unsigned seed = unsigned(settingOf("VQ_EDITOR_RANDOM_SEED", 48));
    // Opening the file for writing and closing it again creates an empty fw.bin, which the
    // "fw.bin" option values and the DFU form refer to.
    QFile image(QDir(m_folder.path()).filePath(QStringLiteral("fw.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();
    const QString saved = QDir(m_folder.path()).filePath(QStringLiteral("saved.json"));
    // Per kind of edit: how many were made and how many refused with a
    // reader's reason.
    std::map<std::string, std::pair<int, int>> kinds;
    int readBack = 0;
    for (const char* fixture :
         { "editor-configurations.json", "editor-round-trip.json", "editor-variable-setter.json" }) {
        // Each starting file gets a fresh page without a parent, destroyed at the end of its
        // iteration.
        FlashEditorWidget page(nullptr);
        page.init();
        ASSERT_TRUE(page.loadFile(copy(QString::fromLatin1(fixture)), true));
        RandomEdits random(page, m_folder.path(), seed);
        for (int edit = 1; edit <= edits; ++edit) {
            // SCOPED_TRACE ties any failure in this iteration to the file, the edit's number and
            // its kind.
            const std::string name = random.run();
            SCOPED_TRACE(std::string(fixture) + ", edit " + std::to_string(edit) + ": " + name);
            ++kinds[name].first;
            for (const QString& box : random.takeBoxes()) {
                // Only boxes whose text has this phrase count as refusals. Other boxes answered
                // during the edit are not counted.
                kinds[name].second += box.contains(QStringLiteral("would not be valid any more")) ? 1 : 0;
            }
            // The file is fetched again on every edit, so it is the current one after each reload.
            const FlashFileManager& file = *page.getFlashFile();
            for (const auto& entry : file.getConfigurationsList()) {
                // Every configuration must have an empty list of load errors.
                ASSERT_EQ(entry.second->getLoadErrors(), QStringList()) << entry.first.toStdString();
            }
            ASSERT_EQ(editortest::commandsOfNoConfiguration(file), 0u);
            // The file is saved and reloaded only on edits 20, 40 and so on. With 200 edits that
            // is 10 times per starting file, 30 in all.
            if (edit % 20 != 0) {
                continue;
            }
            ASSERT_TRUE(writesAndReadsBack(file, m_folder.path()));
            QFile out(saved);
            // Truncate clears any earlier, longer save, so no old text is left past the end of the
            // new one.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(file.toJson(m_folder.path(), out));
            out.close();
            // The reloaded file takes the place of the page's file, and the later edits work on
            // it.
            ASSERT_TRUE(page.loadFile(saved, true));
            ++readBack;
        }
    }
    int refusals = 0;
    std::printf("%d random edits per starting file, seed %u:\n", edits, seed);
    // std::map keeps the kinds sorted by name, so the summary prints in alphabetical order.
    for (const auto& kind : kinds) {
        std::printf("  %-30s %5d made, %4d refused with a reader's reason\n", kind.first.c_str(),
                    kind.second.first, kind.second.second);
        // RecordProperty adds the counts to the test's gtest report, where the printed lines do
        // not go.
        RecordProperty(kind.first + ": made", kind.second.first);
        RecordProperty(kind.first + ": refused", kind.second.second);
        refusals += kind.second.second;
    }
    std::printf("  %d refused in all; %d files written, read back and opened again\n", refusals, readBack);
    RecordProperty("refusals", refusals);
    RecordProperty("files read back", readBack);
}

} // namespace
