/*
 * Places a flat clear button inside a QLineEdit's right edge, through a layout set on the line
 * edit itself with a stretch in front of the button. A click calls clear(), and every textChanged
 * decides again whether the button shows, so it starts hidden.
 */
#include "ClearLineEdit.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

ClearLineEdit::ClearLineEdit(QWidget* p_pkParent)
    : QLineEdit(p_pkParent)
    , m_pkClearButton(new QPushButton(this))
{
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addStretch();
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_pkClearButton);
    m_pkClearButton->setFlat(true);
    m_pkClearButton->setCursor(Qt::ArrowCursor);
    m_pkClearButton->setIcon(QIcon(QStringLiteral(":/icons/icons/round-cross.png")));
    // clear() changes the text to empty, and through textChanged that hides the button again.
    connect(m_pkClearButton, &QPushButton::clicked, this, &QLineEdit::clear);
    // Room on the right for a square button as high as the line.
    setTextMargins(1, 1, height(), 1);
    connect(this, &QLineEdit::textChanged, this, &ClearLineEdit::setClearButtonVisible);
    m_pkClearButton->hide();
}

QPushButton* ClearLineEdit::clearButton() const
{
    return m_pkClearButton;
}

void ClearLineEdit::setClearButtonVisible()
{
    m_pkClearButton->setVisible(!text().isEmpty());
}
