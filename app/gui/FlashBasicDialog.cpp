#include "FlashBasicDialog.h"

#include "FlashBasicWidget.h"

#include <ToolConst.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FlashBasicDialog::FlashBasicDialog(QWidget* p_pkParent, SharedPointer<FlashDevice2> p_kDevice,
                                   const QString& p_sFile, Qt::WindowFlags p_kFlags)
    : QDialog(p_pkParent, p_kFlags)
    , m_kDevice(p_kDevice)
    , m_pkFlashBasicWidget(new FlashBasicWidget(true, this))
    , m_pkButtonBox(new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this))
    , m_sFile(p_sFile)
{
    QLabel* status = new QLabel(this);
    QVBoxLayout* layout = new QVBoxLayout(this);
    QPushButton* start = m_pkButtonBox->button(QDialogButtonBox::Yes);
    QPushButton* cancel = m_pkButtonBox->button(QDialogButtonBox::No);
    cancel->setText(tr("Cancel"));
    connect(m_pkButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pkButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    start->setEnabled(false);
    cancel->setEnabled(false);
    start->setStyleSheet(start->styleSheet() + ToolConst::StylePushButtonCorvaneBlue);
    connect(m_pkFlashBasicWidget, &FlashBasicWidget::flashFileChanged, start, &QPushButton::setEnabled);
    connect(m_pkFlashBasicWidget, &FlashBasicWidget::flashFileChanged, this,
            &FlashBasicDialog::enableCancelButton);
    connect(m_pkFlashBasicWidget, &FlashBasicWidget::statusText, status, &QLabel::setText);
    status->setWordWrap(true);
    // The page keeps its natural height; the status line takes the room the
    // dialog has beyond it.
    layout->addWidget(m_pkFlashBasicWidget);
    layout->addWidget(status, 1);
    layout->addWidget(m_pkButtonBox);
    setLayout(layout);

    const QString serial = m_kDevice ? m_kDevice->getSerial() : QString();
    start->setText(serial.isEmpty() ? tr("Start to flash")
                                    : tr("Start to flash") + QStringLiteral(" the device ") + serial);
    setWindowTitle(QCoreApplication::applicationName());
    QMetaObject::invokeMethod(m_pkFlashBasicWidget, "loadLocalFile", Qt::QueuedConnection,
                              Q_ARG(QString, m_sFile));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(180);
    // Modal from its first showing: the window shows the dialog before it
    // runs it, and exec() on a dialog already shown leaves it modeless, so
    // the window would take clicks and drops (another flash) under it.
    setModal(true);
}

FlashBasicDialog::~FlashBasicDialog() = default;

QSharedPointer<FlashConfiguration> FlashBasicDialog::getCurrentFlashFile() const
{
    return m_pkFlashBasicWidget->getCurrentFlashFile();
}

void FlashBasicDialog::enableCancelButton()
{
    m_pkButtonBox->button(QDialogButtonBox::No)->setEnabled(true);
}

void FlashBasicDialog::keyPressEvent(QKeyEvent* p_pkEvent)
{
    // No Escape to cancel, no Return or Enter to press a button.
    p_pkEvent->ignore();
}

void FlashBasicDialog::closeEvent(QCloseEvent* p_pkEvent)
{
    p_pkEvent->ignore();
}
