/*
 * Shows a text in a text edit and marks every match of the search line in yellow. findText
 * rebuilds the list of extra selections from scratch whenever the text or the search changes, and
 * findNext walks that list through an iterator bound to it, wrapping at the end. Because the
 * iterator refers to the list, every clear of the list is followed by toFront before next() is
 * used again.
 */
#include "DialogXml.h"

#include "ui_DialogXml.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextCursor>

DialogXml::DialogXml(QWidget* p_pkParent)
    : QDialog(p_pkParent)
    , m_kPosition(m_kHighlights)
    , m_pkUi(new Ui_DialogXml)
{
    m_pkUi->setupUi(this);
    // setupUi also connects on_lineEdit_returnPressed by name, so Return both searches again (back
    // to the first match) and moves the focus to the text.
    connect(m_pkUi->lineEdit, &QLineEdit::returnPressed, this, &DialogXml::findText);
    setWindowFlags(Qt::Window);
    resize(640, 480);
    setWindowTitle(QCoreApplication::applicationName());
    hide();
}

DialogXml::~DialogXml()
{
    delete m_pkUi;
}

void DialogXml::setText(QString text)
{
    m_kHighlights.clear();
    m_kPosition.toFront();
    m_pkUi->textEditFlashFile->setText(text);
    repaint();
    findText();
}

void DialogXml::findText()
{
    m_kHighlights.clear();
    QTextEdit* view = m_pkUi->textEditFlashFile;
    // The search starts at the top. Each successful find() moves the view's cursor onto the next
    // match, so the loop collects every match once, in document order.
    view->moveCursor(QTextCursor::Start);
    const QString searched = m_pkUi->lineEdit->text();
    while (view->find(searched)) {
        QTextEdit::ExtraSelection highlight;
        highlight.format.setBackground(QBrush(Qt::yellow, Qt::SolidPattern));
        // The cursor's selection is exactly the match, so the highlight covers the match and
        // nothing more.
        highlight.cursor = view->textCursor();
        m_kHighlights.append(highlight);
    }
    // The list was refilled, so the iterator restarts; findNext then selects the first match.
    m_kPosition.toFront();
    if (!m_kHighlights.isEmpty()) {
        findNext();
    }
    view->setExtraSelections(m_kHighlights);
}

void DialogXml::findNext()
{
    // At the end of the list it wraps to the first match; an empty list leaves the selection as it
    // is.
    if (!m_kPosition.hasNext()) {
        m_kPosition.toFront();
        if (!m_kPosition.hasNext()) {
            return;
        }
    }
    const QTextCursor occurrence = m_kPosition.next().cursor;
    QTextEdit* view = m_pkUi->textEditFlashFile;
    view->setTextCursor(occurrence);
    // Moving two blocks down and then two up from the match scrolls the view so that the lines
    // around it show; the last setTextCursor leaves only the match selected.
    view->moveCursor(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    view->moveCursor(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(occurrence);
    view->moveCursor(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
    view->moveCursor(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(occurrence);
}

void DialogXml::on_lineEdit_textChanged(QString)
{
    findText();
}

void DialogXml::on_lineEdit_returnPressed()
{
    m_pkUi->textEditFlashFile->setFocus(Qt::OtherFocusReason);
}

void DialogXml::on_pushButton_find_clicked(bool)
{
    m_pkUi->textEditFlashFile->setFocus(Qt::OtherFocusReason);
    findNext();
}

void DialogXml::keyPressEvent(QKeyEvent* p_pkEvent)
{
    if (p_pkEvent->key() == Qt::Key_F3) {
        m_pkUi->textEditFlashFile->setFocus(Qt::OtherFocusReason);
        findNext();
    }
}

void DialogXml::closeEvent(QCloseEvent* p_pkEvent)
{
    // Emitted before the base handler, so the owner hears of the close even if the event is then
    // refused.
    emit closed();
    QDialog::closeEvent(p_pkEvent);
}
