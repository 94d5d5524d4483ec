// A line edit followed by a browse button that chooses one file to open or
// to save. Several choosers can share a folder string of their caller: it is
// where the dialog starts when the line is empty, and it follows every choice.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

class FileBrowserWidget : public QWidget
{
    Q_OBJECT
public:
    enum WindowType
    {
        Open = 0, // choose an existing file
        Save = 1 // choose the file to save to
    };

    explicit FileBrowserWidget(QWidget* p_pkParent);

    // The line's text as typed or shown.
    QString getFile() const;
    // Replaces the dialog's title until the next setWindowType().
    void setDialogTitle(const QString& p_sTitle);
    // The dialog's filters, ";;"-separated.
    void setFileFilters(const QString& p_sFilters);
    void setButtonText(const QString& p_sText);
    // A folder string of the caller (not owned; null for none).
    void setDefaultFolderHandle(QString* p_psFolder);
    // Also resets the title to "Save file" for Save and "Open file" otherwise.
    void setWindowType(WindowType p_eType);
    WindowType getWindowType() const;

    QLineEdit* lineEdit() const;
    QToolButton* browseButton() const;

public slots:
    // Shows the path with the platform's separators.
    void setFile(const QString& p_sFile);
    // Opens the file dialog; a choice replaces the line and updates the
    // shared folder, a cancelled dialog changes nothing.
    void onBrowse();

signals:
    // Every change of the line's text, typed, set or browsed.
    void fileSelected(QString p_sFile);

protected:
    // The focus goes to the line edit.
    void focusInEvent(QFocusEvent* p_pkEvent) override;

private:
    QLineEdit* m_pkLineEdit;
    QToolButton* m_pkBrowseButton;
    QString m_sFileFilters;
    QString m_sDialogTitle;
    QString* m_psDefaultFolder = nullptr;
    WindowType m_eWindowType = Open;
};
