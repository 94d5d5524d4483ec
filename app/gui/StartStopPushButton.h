// The push button that starts and stops flashing: two states, one text per
// state, and a click turns into startClicked() or stopClicked() by state. A
// click never changes the state by itself: the receiver decides and calls
// setStarted() or flipStatus().
#pragma once

#include <QPushButton>
#include <QString>

class StartStopPushButton : public QPushButton
{
    Q_OBJECT
public:
    // Stopped, both texts empty; the button's own text is left as it is.
    explicit StartStopPushButton(QWidget* p_pkParent);

    // Stores the texts (an empty stopped text takes the button's current
    // text) and connects the click to clickedSlot(), startClicked() to the
    // start receiver's slot and stopClicked() to the stop receiver's slot,
    // all directly. The slots are given in SLOT() form. Changes neither the
    // state nor the text.
    void init(const QObject* p_pkStartReceiver, const char* p_pcStartSlot, const QObject* p_pkStopReceiver,
              const char* p_pcStopSlot, const QString& p_sStartedText, const QString& p_sStoppedText);

    bool isStarted() const;

public slots:
    // Sets the state and shows its text.
    void setStarted(bool p_bStarted);
    // Stopped becomes started and started becomes stopped, with the text of
    // the new state.
    void flipStatus();

signals:
    void startClicked();
    void stopClicked();

private slots:
    void clickedSlot();

private:
    enum Status
    {
        Stopped = 0,
        Started = 1
    };

    qint32 m_iStatus = Stopped;
    QString m_sStartedText;
    QString m_sStoppedText;
};
