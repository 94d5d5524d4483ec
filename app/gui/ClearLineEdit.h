// A line edit with a small flat clear button inside its right edge, shown
// while the line holds text.
#pragma once

#include <QLineEdit>

class QPushButton;

class ClearLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit ClearLineEdit(QWidget* p_pkParent);

    // The button that empties the line.
    QPushButton* clearButton() const;

public slots:
    // Shows the button exactly when the text is not empty.
    void setClearButtonVisible();

private:
    QPushButton* m_pkClearButton;
};
