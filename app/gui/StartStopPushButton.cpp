/*
 * Turns each click into startClicked() or stopClicked() according to a two-state flag, with one
 * text per state. The flag changes only through setStarted() or flipStatus(), and init() must run
 * before clicks reach any receiver.
 */
#include "StartStopPushButton.h"

StartStopPushButton::StartStopPushButton(QWidget* p_pkParent)
    : QPushButton(p_pkParent)
{
}

void StartStopPushButton::init(const QObject* p_pkStartReceiver, const char* p_pcStartSlot,
                               const QObject* p_pkStopReceiver, const char* p_pcStopSlot,
                               const QString& p_sStartedText, const QString& p_sStoppedText)
{
    m_sStartedText = p_sStartedText;
    // An empty stopped text keeps the button's current text as the stopped text.
    m_sStoppedText = p_sStoppedText.isEmpty() ? text() : p_sStoppedText;
    connect(this, &QPushButton::clicked, this, &StartStopPushButton::clickedSlot, Qt::DirectConnection);
    // These are string-based connections, so the receivers' slots are resolved by name at run
    // time.
    connect(this, SIGNAL(startClicked()), p_pkStartReceiver, p_pcStartSlot, Qt::DirectConnection);
    connect(this, SIGNAL(stopClicked()), p_pkStopReceiver, p_pcStopSlot, Qt::DirectConnection);
}

bool StartStopPushButton::isStarted() const
{
    return m_iStatus == Started;
}

void StartStopPushButton::setStarted(bool p_bStarted)
{
    m_iStatus = p_bStarted ? Started : Stopped;
    setText(p_bStarted ? m_sStartedText : m_sStoppedText);
}

void StartStopPushButton::flipStatus()
{
    setStarted(m_iStatus == Stopped);
}

void StartStopPushButton::clickedSlot()
{
    if (m_iStatus == Stopped) {
        emit startClicked();
    } else {
        emit stopClicked();
    }
}
