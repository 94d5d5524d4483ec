// The file chooser and the table delegate that keeps a key column unique
// and edits a column with a chooser.

#include "GuiTestSupport.h"

#include <FileBrowserDelegate.h>
#include <FileBrowserWidget.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// ---- Delegate ----

class FileBrowserDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_delegate.setKeyColumn(0);
        m_delegate.setFileBrowserColumn(1);
    }

    // The key column holds these texts, then one row for the edit.
    void setKeys(const QStringList& keys)
    {
        m_model.clear();
        for (const QString& key : keys + QStringList { QStringLiteral("edited") }) {
            m_model.appendRow({ new QStandardItem(key), new QStandardItem(QStringLiteral("/tmp/file")) });
        }
    }

    // Types `text` into the key cell of `row` and commits it.
    QString commitKey(int row, const QString& text)
    {
        const QModelIndex index = m_model.index(row, 0);
        std::unique_ptr<QWidget> editor(m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), index));
        QLineEdit* line = qobject_cast<QLineEdit*>(editor.get());
        EXPECT_NE(line, nullptr);
        if (line == nullptr) {
            return QString();
        }
        line->setText(text);
        m_delegate.setModelData(editor.get(), &m_model, index);
        return m_model.index(row, 0).data().toString();
    }

    QWidget m_parent;
    QStandardItemModel m_model;
    FileBrowserDelegate m_delegate { nullptr };
};

TEST_F(FileBrowserDelegateTest, KeysAreMadeUniqueAmongTheRows)
{
    const struct
    {
        QStringList others;
        QString typed;
        QString stored;
    } cases[] = {
        { { "a", "a (1)", "a (2)" }, "a", "a (3)" },
        { { "a", "a (1)", "a (2)" }, "a (1)", "a (1) (1)" },
        { { "a", "b" }, "c", "c" },
        { { "", "x" }, "", " (1)" },
        { { "a (1)" }, "a", "a" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.others.join(QLatin1Char('|')).toStdString() + " <- " + c.typed.toStdString());
        setKeys(c.others);
        EXPECT_EQ(commitKey(c.others.size(), c.typed), c.stored);
    }
}

TEST_F(FileBrowserDelegateTest, ARowKeepsItsOwnKeyAndEveryWriteIsAnnounced)
{
    setKeys({ "a", "b" });
    QSignalSpy written(&m_delegate, &FileBrowserDelegate::dataChanged);
    EXPECT_EQ(commitKey(0, QStringLiteral("a")), QStringLiteral("a"));
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.at(0).at(0).toModelIndex(), m_model.index(0, 0));

    // A model other than the index's gets nothing and nothing is announced.
    QStandardItemModel other;
    QLineEdit line;
    m_delegate.setModelData(&line, &other, m_model.index(0, 0));
    EXPECT_EQ(written.count(), 1);
}

TEST_F(FileBrowserDelegateTest, TheFileColumnIsEditedWithAChooser)
{
    setKeys({});
    const QModelIndex cell = m_model.index(0, 1);
    std::unique_ptr<QWidget> editor(m_delegate.createEditor(&m_parent, QStyleOptionViewItem(), cell));
    FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(editor.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->browseButton()->text(), QStringLiteral("..."));
    EXPECT_TRUE(chooser->autoFillBackground());
    EXPECT_EQ(chooser->lineEdit()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    m_delegate.setEditorData(chooser, cell);
    EXPECT_EQ(chooser->getFile(), QStringLiteral("/tmp/file"));
    chooser->setFile(QStringLiteral("/opt/tools/adb"));
    QSignalSpy written(&m_delegate, &FileBrowserDelegate::dataChanged);
    m_delegate.setModelData(chooser, &m_model, cell);
    EXPECT_EQ(cell.data().toString(), QStringLiteral("/opt/tools/adb"));
    EXPECT_EQ(written.count(), 1);
}

TEST_F(FileBrowserDelegateTest, TheStyleCallbackSeesEveryCell)
{
    static int s_calls;
    s_calls = 0;
    m_delegate.setStyleCallback([](QStyleOptionViewItem* option, const QModelIndex&) {
        ++s_calls;
        option->text = QStringLiteral("restyled");
    });
    setKeys({ "a" });
    QTableView view;
    view.setModel(&m_model);
    view.setItemDelegate(&m_delegate);
    view.show();
    view.grab();
    EXPECT_GE(s_calls, 4);
}

// ---- Chooser ----

TEST(FileBrowserWidget, TheWindowTypeSetsTheTitleAndEveryTextChangeIsAnnounced)
{
    FileBrowserWidget chooser(nullptr);
    EXPECT_EQ(chooser.getWindowType(), FileBrowserWidget::Open);
    EXPECT_EQ(chooser.browseButton()->text(), QStringLiteral("Browse..."));

    QSignalSpy selected(&chooser, &FileBrowserWidget::fileSelected);
    chooser.show();
    QTest::keyClicks(chooser.lineEdit(), QStringLiteral("ab"));
    EXPECT_EQ(selected.count(), 2);
    chooser.setFile(QStringLiteral("/tmp/x"));
    EXPECT_EQ(selected.count(), 3);
    EXPECT_EQ(chooser.getFile(), QStringLiteral("/tmp/x"));

    // The title of the dialog a browse opens.
    QString title;
    guitest::ModalAnswerer answers;
    auto recordAndCancel = [&title](QWidget* window) {
        title = window->windowTitle();
        QFileDialog* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    };
    const struct
    {
        std::function<void()> configure;
        QString title;
    } steps[] = {
        { [&] { chooser.setDialogTitle(QStringLiteral("Pick the tool")); }, QStringLiteral("Pick the tool") },
        { [&] { chooser.setWindowType(FileBrowserWidget::Save); }, QStringLiteral("Save file") },
        { [&] {
             chooser.setDialogTitle(QStringLiteral("Custom"));
             chooser.setWindowType(FileBrowserWidget::Open);
         },
          QStringLiteral("Open file") },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title.toStdString());
        step.configure();
        answers.then(recordAndCancel);
        chooser.onBrowse();
        EXPECT_EQ(title, step.title);
        // A cancelled dialog keeps the line.
        EXPECT_EQ(chooser.getFile(), QStringLiteral("/tmp/x"));
    }
}

TEST(FileBrowserWidget, ASharedFolderFollowsTheLastChoice)
{
    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("tool"));
    QFile(chosen).open(QIODevice::WriteOnly);
    QString shared = QDir::homePath();

    FileBrowserWidget first(nullptr);
    FileBrowserWidget second(nullptr);
    first.setDefaultFolderHandle(&shared);
    second.setDefaultFolderHandle(&shared);

    QString startFolder;
    guitest::ModalAnswerer answers;
    answers.then([&](QWidget* window) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        // Chosen as a user chooses: the name in the dialog's own line, then
        // Open. (selectFile() leaves that line alone once it has the focus,
        // which the shown dialog gives it at some moment of its own; Open
        // then finds no name and the dialog stays open.)
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    answers.then([&](QWidget* window) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        startFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    first.onBrowse();
    EXPECT_EQ(first.getFile(), chosen);
    EXPECT_EQ(shared, folder.path());
    second.onBrowse();
    EXPECT_EQ(startFolder, folder.path());
    EXPECT_EQ(second.getFile(), QString());
}

} // namespace
