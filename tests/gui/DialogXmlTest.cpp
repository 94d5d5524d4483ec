// The text viewer: its search marks every occurrence, steps through them with
// wrap-around and keeps the window open on Escape.

#include <DialogXml.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds "abc" three times ignoring case, as "abc", "ABC" and the "AbC" inside "xAbCx", in that
// order, so a case-insensitive search finds three matches and steps through them in text order.
const QString kText
    = QStringLiteral("<flash>\n  <abc/>\n  <other/>\n  <ABC id=\"2\"/>\n  <xAbCx/>\n</flash>\n");

// Loads kText into a fresh viewer and keeps pointers to its editor, search field and find button,
// looked up by their form object names.
struct Viewer
{
    Viewer()
    {
        dialog.setText(kText);
        view = dialog.findChild<QTextEdit*>(QStringLiteral("textEditFlashFile"));
        search = dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        next = dialog.findChild<QPushButton*>(QStringLiteral("pushButton_find"));
    }

    // Where each marked occurrence starts.
    std::vector<int> highlights() const
    {
        std::vector<int> starts;
        for (const QTextEdit::ExtraSelection& selection : view->extraSelections()) {
            EXPECT_EQ(selection.format.background().color(), QColor(Qt::yellow));
            starts.push_back(selection.cursor.selectionStart());
        }
        return starts;
    }
    int selected() const { return view->textCursor().selectionStart(); }
    QString selectedText() const { return view->textCursor().selectedText(); }

    DialogXml dialog { nullptr };
    QTextEdit* view = nullptr;
    QLineEdit* search = nullptr;
    QPushButton* next = nullptr;
};

TEST(DialogXml, NextVisitsEveryOccurrenceAndWrapsToTheFirst)
{
    Viewer viewer;
    EXPECT_FALSE(viewer.dialog.isVisible());
    viewer.dialog.show();
    QTest::keyClicks(viewer.search, QStringLiteral("abc"));
    // indexOf is case-sensitive here, so each literal finds only its own spelling, giving the
    // three expected starts in text order.
    const std::vector<int> occurrences
        = { int(kText.indexOf(QStringLiteral("abc"))), int(kText.indexOf(QStringLiteral("ABC"))),
            int(kText.indexOf(QStringLiteral("AbC"))) };
    EXPECT_EQ(viewer.highlights(), occurrences);
    // Typing went to the first occurrence; "ABC" matches "abc".
    EXPECT_EQ(viewer.selected(), occurrences[0]);
    viewer.next->click();
    EXPECT_EQ(viewer.selected(), occurrences[1]);
    EXPECT_EQ(viewer.selectedText(), QStringLiteral("ABC"));
    // F3 sent to the dialog steps forward just like the button.
    QTest::keyClick(&viewer.dialog, Qt::Key_F3);
    EXPECT_EQ(viewer.selected(), occurrences[2]);
    viewer.next->click();
    // After the third match, Next wraps to the first.
    EXPECT_EQ(viewer.selected(), occurrences[0]);
}

TEST(DialogXml, EveryKeystrokeMarksAgain)
{
    Viewer viewer;
    viewer.dialog.show();
    // Typing appends, so the field holds "a", "ab", "abc", "abc/" and "abc/x" in turn: "a" matches
    // 5 times (twice in "flash" plus the three abc spellings), "ab" and "abc" 3 times, "abc/" only
    // in "<abc/>", and "abc/x" nowhere.
    const struct
    {
        const char* typed;
        int marks;
    } steps[] = { { "a", 5 }, { "b", 3 }, { "c", 3 }, { "/", 1 }, { "x", 0 } };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        QTest::keyClicks(viewer.search, QString::fromLatin1(step.typed));
        EXPECT_EQ(int(viewer.highlights().size()), step.marks);
    }
    // No occurrence: nothing marked, the cursor at the start.
    EXPECT_EQ(viewer.search->text(), QStringLiteral("abc/x"));
    EXPECT_EQ(viewer.view->textCursor().position(), 0);
    EXPECT_FALSE(viewer.view->textCursor().hasSelection());
    // Clearing the field removes all marks.
    viewer.search->clear();
    EXPECT_TRUE(viewer.highlights().empty());
}

TEST(DialogXml, EscapeKeepsTheWindowOpenAndClosingIsAnnounced)
{
    Viewer viewer;
    viewer.dialog.show();
    QSignalSpy closed(&viewer.dialog, &DialogXml::closed);
    // Escape is sent both to the search field and to the dialog; neither hides the window nor
    // emits closed.
    QTest::keyClick(viewer.search, Qt::Key_Escape);
    QTest::keyClick(&viewer.dialog, Qt::Key_Escape);
    EXPECT_TRUE(viewer.dialog.isVisible());
    EXPECT_EQ(closed.count(), 0);
    // Return in the search field goes back to the first occurrence.
    QTest::keyClicks(viewer.search, QStringLiteral("abc"));
    // Next first moves to the second match, so Return is seen to move back rather than stay put.
    viewer.next->click();
    QTest::keyClick(viewer.search, Qt::Key_Return);
    EXPECT_EQ(viewer.selected(), int(kText.indexOf(QStringLiteral("abc"))));
    EXPECT_TRUE(viewer.dialog.isVisible());
    // An explicit close hides the dialog and emits closed exactly once.
    viewer.dialog.close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(viewer.dialog.isVisible());
}

} // namespace
