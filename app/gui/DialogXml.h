// A read-only text window with an incremental search: it shows a text, marks
// every occurrence of the search text in yellow and steps from one occurrence
// to the next, wrapping from the last to the first (the "Next (F3)" button or
// F3). The owner shows it with show(); Escape does not close it.
#pragma once

#include <QDialog>
#include <QList>
#include <QMutableListIterator>
#include <QString>
#include <QTextEdit>

class Ui_DialogXml;

class DialogXml : public QDialog
{
    Q_OBJECT
public:
    // Built hidden.
    explicit DialogXml(QWidget* p_pkParent);
    ~DialogXml() override;

signals:
    // Every time the window is closed.
    void closed();

public slots:
    // Replaces the text and marks the occurrences of the search text in it.
    void setText(QString text);

private slots:
    // Marks every occurrence of the search text (case-insensitive) and goes
    // to the first one.
    void findText();
    void on_lineEdit_textChanged(QString p_sText);
    void on_lineEdit_returnPressed();
    void on_pushButton_find_clicked(bool p_bChecked);

protected:
    // F3 goes to the next occurrence; every other key stops here, so Escape
    // does not close the window and Return presses no button.
    void keyPressEvent(QKeyEvent* p_pkEvent) override;
    void closeEvent(QCloseEvent* p_pkEvent) override;

private:
    // Selects the next occurrence, with up to two blocks of context above and
    // below it in view.
    void findNext();

    QList<QTextEdit::ExtraSelection> m_kHighlights;
    QMutableListIterator<QTextEdit::ExtraSelection> m_kPosition;
    Ui_DialogXml* m_pkUi;
};
