/*
 * Places a line edit and a tool button side by side with no margins. The button opens an open-file
 * or save-file dialog, depending on m_eWindowType. A chosen path goes through setFile into the
 * line, and the textChanged connection turns it into fileSelected. The folder pointer given by the
 * caller is read when the line is empty and written after each choice. The widget never owns or
 * frees it.
 */
#include "FileBrowserWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

FileBrowserWidget::FileBrowserWidget(QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pkLineEdit(new QLineEdit(this))
    , m_pkBrowseButton(new QToolButton(this))
    , m_sDialogTitle(tr("Open file"))
{
    m_pkBrowseButton->setText(tr("Browse..."));
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pkLineEdit);
    layout->addWidget(m_pkBrowseButton);
    // Tab moves from the line to the button.
    setTabOrder(m_pkLineEdit, m_pkBrowseButton);
    // Focus given to the chooser goes to its line: a table that opens it as
    // an editor hands the opening key to the line, which replaces the text
    // with it.
    setFocusProxy(m_pkLineEdit);
    connect(m_pkBrowseButton, &QToolButton::clicked, this, &FileBrowserWidget::onBrowse);
    // Forwarding textChanged makes fileSelected follow typing as well as setFile.
    connect(m_pkLineEdit, &QLineEdit::textChanged, this, &FileBrowserWidget::fileSelected);
}

QString FileBrowserWidget::getFile() const
{
    return m_pkLineEdit->text();
}

void FileBrowserWidget::setFile(const QString& p_sFile)
{
    // Only the separators are converted; the path is not checked.
    m_pkLineEdit->setText(QDir::toNativeSeparators(p_sFile));
}

void FileBrowserWidget::setDialogTitle(const QString& p_sTitle)
{
    m_sDialogTitle = p_sTitle;
}

void FileBrowserWidget::setFileFilters(const QString& p_sFilters)
{
    m_sFileFilters = p_sFilters;
}

void FileBrowserWidget::setButtonText(const QString& p_sText)
{
    m_pkBrowseButton->setText(p_sText);
}

void FileBrowserWidget::setDefaultFolderHandle(QString* p_psFolder)
{
    m_psDefaultFolder = p_psFolder;
}

void FileBrowserWidget::setWindowType(WindowType p_eType)
{
    m_eWindowType = p_eType;
    // Overwrites any title set earlier with setDialogTitle.
    m_sDialogTitle = p_eType == Save ? tr("Save file") : tr("Open file");
}

FileBrowserWidget::WindowType FileBrowserWidget::getWindowType() const
{
    return m_eWindowType;
}

QLineEdit* FileBrowserWidget::lineEdit() const
{
    return m_pkLineEdit;
}

QToolButton* FileBrowserWidget::browseButton() const
{
    return m_pkBrowseButton;
}

void FileBrowserWidget::onBrowse()
{
    QString start = m_pkLineEdit->text();
    // A non-empty line wins over the shared folder, so the dialog opens at the current path.
    if (start.isEmpty() && m_psDefaultFolder != nullptr) {
        start = *m_psDefaultFolder;
    }
    const QString chosen = m_eWindowType == Save
        ? QFileDialog::getSaveFileName(nullptr, m_sDialogTitle, start, m_sFileFilters)
        : QFileDialog::getOpenFileName(nullptr, m_sDialogTitle, start, m_sFileFilters);
    // A cancelled dialog returns an empty name, which leaves both the line and the shared folder
    // unchanged.
    if (chosen.isEmpty()) {
        return;
    }
    setFile(chosen);
    if (m_psDefaultFolder != nullptr) {
        *m_psDefaultFolder = QFileInfo(chosen).absolutePath();
    }
}

void FileBrowserWidget::focusInEvent(QFocusEvent* p_pkEvent)
{
    m_pkLineEdit->setFocus(Qt::OtherFocusReason);
    // The focus is handed on to the line, and the event is marked ignored.
    p_pkEvent->ignore();
}
