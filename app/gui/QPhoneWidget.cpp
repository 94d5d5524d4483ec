#include "QPhoneWidget.h"

#include "DialogBackup.h"
#include "DialogRestore.h"
#include "StartStopPushButton.h"
#include "ui_QPhoneWidget.h"

#include <AndroidDevicePropertyManager.h>
#include <DevicePropertyManager.h>
#include <FileManager2.h>
#include <FlashConfiguration.h>
#include <FlashFileManager.h>
#include <FlashRunnable.h>
#include <FlashRunner.h>
#include <ToolConst.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>
#include <QPixmapCache>
#include <QProgressBar>
#include <QRegExp>
#include <QRunnable>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

const QString QPhoneWidget::DISCONNECTED_TEXT
    = QStringLiteral("<h4><font color=orange><i>Disconnected</i></font></h4>");
const QString QPhoneWidget::CONNECTED_TEXT
    = QStringLiteral("<h4><font color=green>Connected on port %1</font></h4>");
const QString QPhoneWidget::PREPARING_TEXT = QStringLiteral("Please wait...");
const QString QPhoneWidget::STARTED_TEXT = QStringLiteral("Stop");
const QString QPhoneWidget::NOT_CONNECTED_MESSAGE = QStringLiteral("Device is not connected");
const QString QPhoneWidget::BUSY_MESSAGE = QStringLiteral("Device is busy");
const QString QPhoneWidget::UNKNOWN_BATTERY_PIXMAP
    = QStringLiteral(":/icons/icons/battery_horizontal_unknown.png");

namespace {

const char* const kProgressRule = "QProgressBar::horizontal {text-align: center; border: 1px solid gray;"
                                  "border-radius: 3px;background: white;padding: 1px;} "
                                  "QProgressBar::chunk:horizontal {background-color: %1;}";

const char* const kButtonRules
    = "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; border-width: 2pt; "
      "border-style: outset; border-color: rgb(0, 174, 239); }"
      "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; "
      "border-width: 2pt; border-color: rgb(0, 174, 239); }"
      "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); padding:6px ; "
      "border-width: 2pt; border-color: rgb(0, 174, 239); }"
      "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; "
      "border-width: 2pt; border-style: outset; border-color: rgb(147, 149, 152); } ";

const char* const kPhoneConnected = ":/icons/icons/phone_connected.png";
const char* const kPhoneDisconnected = ":/icons/icons/phone_disconnected.png";
const char* const kUnknownFile = ":/icons/icons/unknown_file.png";
const char* const kNoFileInformation = "No file information";
const char* const kUnknownPlatform = "Unknown";

// The Android properties of the tool tip, asked under their bare names.
const char* const kToolTipProperties[]
    = { "gsm.version.baseband", "persist.radio.device.imei", "ro.build.date", "ro.build.version.incremental",
        "ro.build.fingerprint" };

// Sets a progress bar's range and value without the synchronous repaint
// QProgressBar makes on each change: that repaint flushes every dirty part of
// the window (all panels, the log view) at once, once per progress signal of
// every device. With updates off meanwhile the bar is repainted with the next
// regular window update instead.
void setProgressDeferred(QProgressBar* bar, uint64_t done, uint64_t total)
{
    const bool enabled = bar->updatesEnabled();
    bar->setUpdatesEnabled(false);
    bar->setRange(0, static_cast<int>(total));
    bar->setValue(static_cast<int>(done));
    bar->setUpdatesEnabled(enabled);
}

// Tool tips and style sheets are set again by every refresh. Setting either
// sends the widget a change event that re-polishes it under the style sheets,
// so an unchanged value is not set again.
void setToolTipIfChanged(QWidget* widget, const QString& toolTip)
{
    if (widget->toolTip() != toolTip) {
        widget->setToolTip(toolTip);
    }
}

void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet)
{
    if (widget->styleSheet() != styleSheet) {
        widget->setStyleSheet(styleSheet);
    }
}

// The battery picture of a level of 0 to 100.
QString batteryPixmap(int level)
{
    static const std::pair<int, const char*> table[] = {
        { 15, ":/icons/icons/battery_horizontal_0percent2" },
        { 25, ":/icons/icons/battery_horizontal_10percent" },
        { 40, ":/icons/icons/battery_horizontal_20percent" },
        { 60, ":/icons/icons/battery_horizontal_40percent" },
        { 80, ":/icons/icons/battery_horizontal_60percent" },
        { 95, ":/icons/icons/battery_horizontal_80percent" },
    };
    for (const auto& step : table) {
        if (level < step.first) {
            return QString::fromLatin1(step.second);
        }
    }
    return QStringLiteral(":/icons/icons/battery_horizontal_100percent");
}

// The flash-file picture of a configuration's start state.
QString startStatePixmap(DeviceState state)
{
    switch (state) {
    case DnxFw:
        return QStringLiteral(":/icons/icons/blank_file.png");
    case DnxOs:
        return QStringLiteral(":/icons/icons/fastboot_dnx_file.png");
    case Pos:
        return QStringLiteral(":/icons/icons/fastboot_file.png");
    case Mos:
        return QStringLiteral(":/icons/icons/ota_file.png");
    default:
        return QString::fromLatin1(kUnknownFile);
    }
}

// Two serials of one kind (SoC or platform) that are both known and tell
// two phones apart.
bool differentSerials(const QString& p_sKept, const QString& p_sNew)
{
    return !p_sKept.isEmpty() && !p_sNew.isEmpty() && p_sKept != p_sNew;
}

// The local path of the first URL a drag carries; empty without one.
QString firstLocalPath(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) {
        return QString();
    }
    return data->urls().first().toLocalFile();
}

bool isFlashableFile(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const FileManager2::FileType type = FileManager2::getFileType(path);
    return type == FileManager2::FT_ARCHIVE || type == FileManager2::FT_FLASH_FILE;
}

// A panel icon from the resources. Made from its name, a pixmap asks the
// file's modification time each time, which costs a time-zone lookup, and a
// panel sets its icons on every state, battery and flash change: the icons
// are read once and then taken from the pixmap cache under their name.
QPixmap resourcePixmap(const QString& p_sPath)
{
    const QString key = QStringLiteral("vq-panel-icon:") + p_sPath;
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(p_sPath);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// Calls back whenever the watched widget is shown or changes size.
class ResizeWatcher : public QObject
{
public:
    ResizeWatcher(QWidget* p_pkWatched, std::function<void()> p_kOnResize)
        : QObject(p_pkWatched)
        , m_kOnResize(std::move(p_kOnResize))
    {
        p_pkWatched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* p_pkEvent) override
    {
        if (p_pkEvent->type() == QEvent::Resize || p_pkEvent->type() == QEvent::Show) {
            m_kOnResize();
        }
        return false;
    }

private:
    std::function<void()> m_kOnResize;
};

// Lets the style's busy animation of a progress bar run only while the bar is
// busy (an empty range). The style starts the animation when it paints a busy
// bar but does not stop it when the bar gets a range, so a bar that once
// waited would go on repainting itself for good; an animation stops when its
// target refuses an update, which this filter does for a bar that is not busy.
class BusyAnimationLimiter : public QObject
{
public:
    explicit BusyAnimationLimiter(QProgressBar* p_pkBar)
        : QObject(p_pkBar)
    {
        p_pkBar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override
    {
        if (p_pkEvent->type() == QEvent::StyleAnimationUpdate) {
            const auto* bar = static_cast<QProgressBar*>(p_pkWatched);
            if (bar->minimum() != bar->maximum()) {
                p_pkEvent->ignore();
                return true;
            }
        }
        return false;
    }
};

// The text cut to `length` characters in its middle, where an ellipsis marks the cut.
QString middleElided(const QString& text, int length)
{
    if (length >= text.size()) {
        return text;
    }
    const int head = length / 2;
    return text.left(head) + QChar(0x2026) + text.right(length - head);
}

// The largest length from 0 to `most` that `fits`, which holds for every
// length below one it holds for; -1 when it holds for none.
int longestFitting(int most, const std::function<bool(int)>& fits)
{
    int shortest = -1;
    int longest = most;
    while (shortest < longest) {
        const int length = (shortest + longest + 1) / 2;
        if (fits(length)) {
            shortest = length;
        } else {
            longest = length - 1;
        }
    }
    return shortest;
}

// The words a flash's result text holds after the serial: the engine writes
// "<serial>: <words>", for some results followed by " (<detail>)".
const QStringList& resultWords()
{
    static const QStringList words = [] {
        QStringList all;
        for (const FlashTypes::FlashStatus status :
             { FlashTypes::Success, FlashTypes::Failed, FlashTypes::Cancelled }) {
            all << FlashRunnable::resultText(QString(), status, FlashTypes::Internal)
                       .section(QStringLiteral(" ("), 0, 0);
        }
        return all;
    }();
    return words;
}

// The text as the label can show it, wrapped at word boundaries. A text that
// does not fit so is cut, but never in the result words of a flash's result
// ("Flash failed"): the serial it starts with (the one given) is shortened
// to what one line holds, as an unbroken word wider than the label cannot
// wrap; then the rest after the result words is cut in its middle; then the
// serial further. A text without them (a command's) is cut in its middle.
// A label not shown yet has no size to fit: the text stays whole until it is.
QString fittedText(const QLabel& label, const QString& text, const QString& serial)
{
    const QRect area = label.contentsRect();
    if (text.isEmpty() || !label.isVisible() || area.isEmpty()) {
        return text;
    }
    const QFontMetrics metrics(label.font());
    const auto fits = [&](const QString& candidate) {
        const QRect needed = metrics.boundingRect(area, int(label.alignment()) | Qt::TextWordWrap, candidate);
        return needed.width() <= area.width() && needed.height() <= area.height();
    };
    if (fits(text)) {
        return text;
    }
    const QString separator = QStringLiteral(": ");
    QString head;
    QString rest = text;
    if (!serial.isEmpty() && text.startsWith(serial + separator)) {
        head = serial;
        rest = text.mid(serial.size() + separator.size());
    }
    QString words;
    for (const QString& each : resultWords()) {
        if (rest.startsWith(each)) {
            words = each;
            break;
        }
    }
    const QString detail = rest.mid(words.size());
    const auto compose = [&](int headLength, int detailLength) {
        return (head.isEmpty() ? QString() : middleElided(head, headLength) + separator) + words
            + middleElided(detail, detailLength);
    };
    const int lineLength = std::max(
        0, longestFitting(head.size(), [&](int length) {
            return metrics.horizontalAdvance(middleElided(head, length) + QLatin1Char(':')) <= area.width();
        }));
    const int detailLength
        = longestFitting(detail.size(), [&](int length) { return fits(compose(lineLength, length)); });
    if (detailLength >= 0) {
        return compose(lineLength, detailLength);
    }
    const int headLength = longestFitting(lineLength, [&](int length) { return fits(compose(length, 0)); });
    return compose(std::max(0, headLength), 0);
}

// The pool the battery reads run on: a read may wait for adb's time-out, so
// each panel's read has a thread of its own.
QThreadPool& batteryPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(16);
        return made;
    }();
    return *pool;
}

} // namespace

// Shows a text on a label of fixed width, cut in its middle when it is wider,
// and then whole in the label's tool tip. Fitted again whenever the label is
// shown or resized, as the font of the panel's style sheet applies only then.
class QPhoneWidget::ElidedText : public QObject
{
public:
    explicit ElidedText(QLabel* p_pkLabel)
        : QObject(p_pkLabel)
        , m_pkLabel(p_pkLabel)
    {
        // The watcher goes with this object, before the label's other children.
        (new ResizeWatcher(p_pkLabel, [this] { fit(); }))->setParent(this);
    }

    void setText(const QString& p_sText)
    {
        m_sText = p_sText;
        fit();
    }

private:
    void fit()
    {
        const int width = m_pkLabel->contentsRect().width();
        const QString shown
            = width > 0 ? m_pkLabel->fontMetrics().elidedText(m_sText, Qt::ElideMiddle, width) : m_sText;
        if (m_pkLabel->text() != shown) {
            m_pkLabel->setText(shown);
        }
        setToolTipIfChanged(m_pkLabel, shown == m_sText ? QString() : m_sText);
    }

    QLabel* m_pkLabel;
    QString m_sText;
};

// The way back from a battery read to its panel. The panel clears the pointer
// when it goes; the worker posts its result under the same lock, so it never
// posts to a panel being destroyed.
struct QPhoneWidget::BatteryChannel
{
    QMutex mutex;
    QPhoneWidget* panel = nullptr;
};

QPhoneWidget::QPhoneWidget(QWidget* p_pkParent, const SharedPointer<FlashDevice2>& p_kDevice)
    : QWidget(p_pkParent)
    , LoggedObject()
    , ui(new Ui_QPhoneWidget())
    , boundDevice(p_kDevice)
    , m_pkBatteryChannel(std::make_shared<BatteryChannel>())
{
    m_pkBatteryChannel->panel = this;
    if (boundDevice) {
        getLogHandler()->setPrefix(QStringLiteral("Port ") + boundDevice->getPort().toString());
    }
    ui->setupUi(this);
    ui->configuratorButton->hide();

    const QString progressBase = ui->progressBar->styleSheet();
    runningStyle = progressBase + QString::fromLatin1(kProgressRule).arg(QStringLiteral("deepskyblue"));
    successStyle = progressBase + QString::fromLatin1(kProgressRule).arg(QStringLiteral("lime"));
    failedStyle = progressBase + QString::fromLatin1(kProgressRule).arg(QStringLiteral("red"));
    cancelledStyle = progressBase + QString::fromLatin1(kProgressRule).arg(QStringLiteral("orange"));

    setAcceptDrops(true);
    ui->progressBar->setStyleSheet(runningStyle);
    new BusyAnimationLimiter(ui->progressBar);
    ui->scriptId->setPixmap(resourcePixmap(QString::fromLatin1(kUnknownFile)));

    // The status text follows the width its label gets: wrapped, else cut.
    new ResizeWatcher(ui->status, [this] { fitStatus(); });
    // The serials have a column of fixed width, so that the panels' columns
    // line up whatever their lengths; a longer one is cut in its middle.
    m_pkSocSerialText = new ElidedText(ui->serialSOC);
    m_pkPlatformSerialText = new ElidedText(ui->serialAndroid);

    ui->pushButton_startStop->init(this, SLOT(do_start_flash()), this, SLOT(do_stop_flash()), STARTED_TEXT,
                                   QString());
    startStopStyle = ui->pushButton_startStop->styleSheet() + QString::fromLatin1(kButtonRules);
    ui->pushButton_startStop->setStyleSheet(startStopStyle);

    ui->widgetMainInfos->setStyleSheet(QStringLiteral("font : %1px \"%2\";")
                                           .arg(qApp->property("FONT_SIZE_DEVICE_WIDGET").toInt())
                                           .arg(QApplication::font().family()));

    refreshTimer = new QTimer();
    refreshTimer->start(REFRESH_INTERVAL_MS);
    lastSocSerial = QString();
    lastPlatformSerial = QString();
    ui->icon->setPixmap(resourcePixmap(QString::fromLatin1(kPhoneDisconnected)));
    connect(refreshTimer, &QTimer::timeout, this, &QPhoneWidget::updateBatt);
    connect(refreshTimer, &QTimer::timeout, this, &QPhoneWidget::updateProperties);

    clearFlashStatus(!(boundDevice && boundDevice->isFlashing()));
    update();
}

QPhoneWidget::~QPhoneWidget()
{
    {
        QMutexLocker locker(&m_pkBatteryChannel->mutex);
        m_pkBatteryChannel->panel = nullptr;
    }
    delete ui;
    ui = nullptr;
    boundDevice.reset();
    delete refreshTimer;
    refreshTimer = nullptr;
}

const FlashDevice2Ptr& QPhoneWidget::getDevice() const
{
    return boundDevice;
}

const QString& QPhoneWidget::getSocSerial() const
{
    return lastSocSerial;
}

const QString& QPhoneWidget::getPlatformSerial() const
{
    return lastPlatformSerial;
}

const PortNumber& QPhoneWidget::getPort() const
{
    return portNumber;
}

bool QPhoneWidget::isDisconnected()
{
    return !boundDevice || !boundDevice->isConnected();
}

void QPhoneWidget::setDeviceVisible(bool p_bVisible)
{
    ui->widget_device->setVisible(p_bVisible);
}

void QPhoneWidget::setStatusVisible(bool p_bVisible)
{
    ui->widget_status->setVisible(p_bVisible);
}

void QPhoneWidget::setButtonEnabled(bool p_bEnabled)
{
    setStartStopEnabled(p_bEnabled);
}

void QPhoneWidget::setFlashButtonEnabled(bool p_bEnabled)
{
    flashButtonEnabled = p_bEnabled;
    update();
}

void QPhoneWidget::setStartPending(bool p_bPending)
{
    m_bStartPending = p_bPending;
    updateStartStopButton();
}

void QPhoneWidget::clearFlashStatus(bool p_bClear)
{
    if (!p_bClear) {
        return;
    }
    setStyleSheetIfChanged(ui->progressBar, runningStyle);
    setStyleSheetIfChanged(ui->status, QString());
    ui->progressBar->hide();
    ui->progressBar->setTextVisible(true);
    ui->progressBar->setValue(0);
    ui->progressBar->setMaximum(100);
    ui->scriptId->hide();
    showStatus(QString());
    update();
}

void QPhoneWidget::clearFlashStatus()
{
    clearFlashStatus(!(boundDevice && boundDevice->isFlashing()));
}

void QPhoneWidget::setDisconnected(bool p_bDisconnected)
{
    ui->port->setText(DISCONNECTED_TEXT);
    ui->statusDevice->setText(QStringLiteral("--"));
    showUnknownBattery();
    setStartStopEnabled(false);
    ui->icon->setPixmap(
        resourcePixmap(QString::fromLatin1(p_bDisconnected ? kPhoneDisconnected : kPhoneConnected)));
}

void QPhoneWidget::setBattIcon(int p_iLevel)
{
    ui->label_icon_bat->setPixmap(resourcePixmap(batteryPixmap(p_iLevel)));
}

QString QPhoneWidget::getMessageWithShortFilename(const QString& p_sMessage)
{
    QRegExp path(QStringLiteral("(\\s+|^)(\"?)\\S+[/\\\\](\\S+)\\2"), Qt::CaseSensitive, QRegExp::RegExp2);
    QString result = p_sMessage;
    result.replace(path, QStringLiteral("\\1\\3"));
    return result;
}

void QPhoneWidget::update()
{
    QWidget::update();
    if (boundDevice) {
        if (!boundDevice->isConnected() && !boundDevice->isFlashing()) {
            // The button still follows the flash state, disabled: a flash
            // that ended while its phone was away no longer reads "Stop".
            updateStartStopButton();
            setDisconnected(true);
            return;
        }
        const QString socSerial = boundDevice->getSocSerial();
        if (!socSerial.isEmpty()) {
            lastSocSerial = socSerial;
        }
        const QString platformSerial = boundDevice->getPlatformSerial();
        if (!platformSerial.isEmpty()) {
            lastPlatformSerial = platformSerial;
        }
        portNumber = boundDevice->getPort();
        ui->port->setText(CONNECTED_TEXT.arg(portNumber.toString()));
        ui->icon->setPixmap(resourcePixmap(QString::fromLatin1(kPhoneConnected)));
    }
    updateIconAndserial();
    updateStartStopButton();
    updateSpid();
    // The level read last; the timer and a binding start the reads.
    showBatteryState();

    // A platform outside the name map reads as unknown, as no device does.
    QString platform = QString::fromLatin1(kUnknownPlatform);
    if (boundDevice) {
        const auto& names = FlashTypes::getPlatformNameMap();
        const auto found = names.find(boundDevice->getPlatform());
        if (found != names.end()) {
            platform = found->second;
        }
    }
    QString toolTip = QStringLiteral("Platform: ") + platform;
    if (!spidText.isEmpty()) {
        toolTip += QLatin1Char('\n') + spidText;
    }
    if (!propertiesText.isEmpty()) {
        toolTip += QLatin1Char('\n') + propertiesText;
    }
    setToolTipIfChanged(ui->widgetMainInfos, toolTip);
}

void QPhoneWidget::updateIconAndserial()
{
    if (!boundDevice) {
        setDisconnected(true);
        return;
    }
    const QString platformSerial = boundDevice->getPlatformSerial();
    m_pkPlatformSerialText->setText(platformSerial.isEmpty() ? QStringLiteral("--") : platformSerial);
    const QString socSerial = boundDevice->getSocSerial();
    m_pkSocSerialText->setText(
        socSerial.isEmpty()
            ? QStringLiteral("--")
            : socSerial.split(QLatin1Char('&'), Qt::KeepEmptyParts).join(QStringLiteral("&&")));
    ui->statusDevice->setText(boundDevice->isConnected()
                                  ? FlashTypes::getStateName(boundDevice->getState()).toUpper()
                                  : QStringLiteral("--"));
}

void QPhoneWidget::setStartStopEnabled(bool p_bEnabled)
{
    StartStopPushButton* button = ui->pushButton_startStop;
    if (!p_bEnabled && button->isEnabled() && window()->focusWidget() == button) {
        // A button disabled while it has the focus passes it on to the next
        // button that takes it, another panel's, and the list scrolls to
        // that one under the operator's pointer (a start greys the button
        // just clicked). The focus stays on this panel instead.
        setFocus(Qt::OtherFocusReason);
    }
    button->setEnabled(p_bEnabled);
}

void QPhoneWidget::updateStartStopButton()
{
    StartStopPushButton* button = ui->pushButton_startStop;
    if (!boundDevice) {
        button->setStarted(false);
        setStartStopEnabled(false);
        return;
    }
    switch (boundDevice->getFlashState()) {
    case FlashDevice2::Idle:
        if (m_bStartPending) {
            button->setStarted(true);
            setStartStopEnabled(false);
            button->setText(PREPARING_TEXT);
        } else {
            button->setStarted(false);
            setStartStopEnabled(flashButtonEnabled);
        }
        break;
    case FlashDevice2::Preparing:
        button->setStarted(true);
        setStartStopEnabled(false);
        button->setText(PREPARING_TEXT);
        break;
    case FlashDevice2::Flashing:
        button->setStarted(true);
        setStartStopEnabled(true);
        break;
    }
}

AndroidDevicePropertyManager* QPhoneWidget::androidManager(const FlashDevice2Ptr& p_kDevice)
{
    if (!p_kDevice) {
        return nullptr;
    }
    for (DevicePropertyManager* manager : p_kDevice->getPropertyManagers()) {
        if (auto* android = dynamic_cast<AndroidDevicePropertyManager*>(manager)) {
            return android;
        }
    }
    return nullptr;
}

void QPhoneWidget::updateSpid()
{
    AndroidDevicePropertyManager* manager = androidManager(boundDevice);
    if (manager == nullptr) {
        return;
    }
    spidText
        = QStringLiteral("Vendor: %1\nProduct: %2").arg(manager->getVendorName(), manager->getProductName());
    ui->platform_label->setText(manager->getVendorName());
    ui->hwDevice->setText(manager->getProductName());
}

void QPhoneWidget::showUnknownBattery()
{
    ui->label_icon_bat->setPixmap(resourcePixmap(UNKNOWN_BATTERY_PIXMAP));
    ui->batt_text->setText(QStringLiteral("-- %"));
}

void QPhoneWidget::showBattery(int p_iLevel)
{
    if (p_iLevel < 0 || p_iLevel > 100) {
        showUnknownBattery();
        return;
    }
    setBattIcon(p_iLevel);
    ui->batt_text->setText(QString::number(p_iLevel) + QLatin1Char('%'));
}

bool QPhoneWidget::showBatteryState()
{
    if (!boundDevice || ToolConst::TOOL_BEHAVIOR == 0 || androidManager(boundDevice) == nullptr) {
        m_iBatteryLevel = FlashDevice2::UnknownBatteryLevel;
        showUnknownBattery();
        return false;
    }
    showBattery(m_iBatteryLevel);
    return true;
}

void QPhoneWidget::updateBatt()
{
    if (showBatteryState()) {
        requestBatteryRead();
    }
}

void QPhoneWidget::requestBatteryRead()
{
    if (m_bBatteryReading) {
        return;
    }
    m_bBatteryReading = true;
    std::shared_ptr<BatteryChannel> channel = m_pkBatteryChannel;
    FlashDevice2Ptr device = boundDevice;
    batteryPool().start(QRunnable::create([channel, device]() mutable {
        int level = FlashDevice2::UnknownBatteryLevel;
        if (AndroidDevicePropertyManager* manager = androidManager(device)) {
            level = manager->getBatteryLevel();
        }
        QMutexLocker locker(&channel->mutex);
        if (channel->panel != nullptr) {
            // The device travels with the result: the panel applies it only
            // while that same device is bound. Its last reference may drop on
            // either thread, which the devices' deleter allows.
            QPhoneWidget* panel = channel->panel;
            QMetaObject::invokeMethod(
                panel,
                [panel, device = std::move(device), level]() { panel->applyBatteryRead(device, level); },
                Qt::QueuedConnection);
        }
    }));
}

void QPhoneWidget::applyBatteryRead(const FlashDevice2Ptr& p_kDevice, int p_iLevel)
{
    m_bBatteryReading = false;
    if (!boundDevice || boundDevice != p_kDevice) {
        return;
    }
    m_iBatteryLevel = p_iLevel;
    if (!boundDevice->isConnected() && !boundDevice->isFlashing()) {
        return;
    }
    if (ToolConst::TOOL_BEHAVIOR == 0) {
        showUnknownBattery();
        return;
    }
    showBattery(p_iLevel);
}

void QPhoneWidget::waitForBatteryReads()
{
    batteryPool().waitForDone();
}

void QPhoneWidget::updateProperties()
{
    if (boundDevice && boundDevice->isBusy()) {
        return;
    }
    propertiesText.clear();
    if (!boundDevice || ToolConst::TOOL_BEHAVIOR == 0) {
        return;
    }
    AndroidDevicePropertyManager* manager = androidManager(boundDevice);
    if (manager == nullptr) {
        return;
    }
    // The bare names are asked: the manager answers Android properties only
    // under "android." keys, so no adb call is made for them.
    for (const char* name : kToolTipProperties) {
        const QString answer = manager->getProperty(QString::fromLatin1(name));
        if (!answer.isNull()) {
            propertiesText
                += QLatin1Char('\n') + QString::fromLatin1(name) + QStringLiteral(": ") + answer.trimmed();
        }
    }
}

void QPhoneWidget::showRunningConfiguration()
{
    if (!boundDevice) {
        return;
    }
    const SharedPointer<FlashRunner> runner = boundDevice->getFlashFile();
    if (!runner) {
        return;
    }
    const QSharedPointer<FlashConfiguration> configuration = runner->getConfiguration();
    if (!configuration) {
        return;
    }
    const QSharedPointer<FlashFileManager> file = configuration->getFlashFileManager();
    setToolTipIfChanged(ui->scriptId, file ? file->getFileInfo() : QString::fromLatin1(kNoFileInformation));
    ui->scriptId->setPixmap(resourcePixmap(startStatePixmap(configuration->getStartState())));
}

void QPhoneWidget::resetFlashResult()
{
    ui->progressBar->setTextVisible(true);
    setProgressDeferred(ui->progressBar, 0, 100);
    showStatus(QString());
    ui->scriptId->setPixmap(resourcePixmap(QString::fromLatin1(kUnknownFile)));
    setToolTipIfChanged(ui->scriptId, QString());
    m_bFlashTextShown = false;
}

void QPhoneWidget::showEndOnBar()
{
    QProgressBar* bar = ui->progressBar;
    if (bar->minimum() != bar->maximum() && bar->value() > bar->minimum()) {
        // The progress made shows in the result's colour.
        return;
    }
    // A flash that ended while it waited for its phone, or before it ran,
    // made no progress: its bar was empty, or busy (a block sweeping across
    // it), and an empty bar shows no colour at all. The whole bar takes the
    // result's colour, without a percentage, which would read as work done;
    // leaving busy mode also stops the sweep's animation
    // (BusyAnimationLimiter).
    bar->setTextVisible(false);
    setProgressDeferred(bar, 1, 1);
}

void QPhoneWidget::showStatus(const QString& p_sText)
{
    showStatus(p_sText, boundDevice ? boundDevice->getSerial() : QString());
}

void QPhoneWidget::showStatus(const QString& p_sText, const QString& p_sSerial)
{
    m_sStatusText = p_sText;
    m_sStatusSerial = p_sSerial;
    fitStatus();
}

void QPhoneWidget::fitStatus()
{
    if (ui == nullptr) {
        // The panel is being destroyed.
        return;
    }
    const QString shown = fittedText(*ui->status, m_sStatusText, m_sStatusSerial);
    if (ui->status->text() != shown) {
        ui->status->setText(shown);
    }
    setToolTipIfChanged(ui->status, shown == m_sStatusText ? QString() : m_sStatusText);
}

void QPhoneWidget::onFlashStarted(FlashDevice2Ptr p_kDevice)
{
    if (!boundDevice || p_kDevice != boundDevice) {
        return;
    }
    // Nothing of the previous flash stays on show under the new one.
    resetFlashResult();
    m_kFlashOnShow = boundDevice;
    setStyleSheetIfChanged(ui->progressBar, runningStyle);
    ui->progressBar->setVisible(true);
    ui->scriptId->setVisible(true);
    showRunningConfiguration();
    if (const SharedPointer<FlashRunner> runner = boundDevice->getFlashFile()) {
        uint64_t done = 0;
        uint64_t total = 0;
        runner->getProgress(done, total);
        setProgressDeferred(ui->progressBar, done, total);
    }
    ui->port->setText(CONNECTED_TEXT.arg(boundDevice->getPort().toString()));
    ui->icon->setPixmap(resourcePixmap(QString::fromLatin1(kPhoneConnected)));
    update();
}

void QPhoneWidget::onFlashProgressed(FlashDevice2Ptr p_kDevice, uint64_t p_ullDone, uint64_t p_ullTotal)
{
    if (!boundDevice || p_kDevice != boundDevice) {
        return;
    }
    showRunningConfiguration();
    ui->progressBar->setVisible(true);
    ui->scriptId->setVisible(true);
    setProgressDeferred(ui->progressBar, p_ullDone, p_ullTotal);
    update();
}

void QPhoneWidget::onFlashInfo(FlashDevice2Ptr p_kDevice, QString p_sInfo)
{
    if (!boundDevice || p_kDevice != boundDevice) {
        return;
    }
    ui->progressBar->setVisible(true);
    ui->scriptId->setVisible(true);
    showStatus(p_sInfo);
    m_bFlashTextShown = true;
    update();
}

void QPhoneWidget::onFlashFinished(FlashDevice2Ptr p_kDevice, FlashTypes::FlashStatus p_eStatus,
                                   FlashTypes::CommandType p_eType)
{
    // A last command that reboots the phone can make it leave, and the panel
    // let it go, before the end of its flash arrives here: the flash on show
    // still gets its result, in its colour and words.
    const bool onShow
        = p_kDevice && (p_kDevice == boundDevice || (!boundDevice && p_kDevice == m_kFlashOnShow));
    if (onShow) {
        m_kFlashOnShow.reset();
        switch (p_eStatus) {
        case FlashTypes::Success:
            setStyleSheetIfChanged(ui->progressBar, successStyle);
            break;
        case FlashTypes::Failed:
            setStyleSheetIfChanged(ui->progressBar, failedStyle);
            break;
        case FlashTypes::Cancelled:
            setStyleSheetIfChanged(ui->progressBar, cancelledStyle);
            break;
        }
        if (!m_bFlashTextShown) {
            // Refused before it ran (a reboot that failed, a device in the
            // wrong state): nothing of the flash before stays on show.
            resetFlashResult();
        }
        // Every end shows its result words. A run that executed has written
        // them itself, a success with its duration; one that ended in its
        // wait or before it ran shows its reason (a time-out, a wrong device
        // type), which the log keeps, and gets the words here.
        const QString result = FlashRunnable::resultText(p_kDevice->getSerial(), p_eStatus, p_eType);
        if (!m_sStatusText.startsWith(result)) {
            showStatus(result, p_kDevice->getSerial());
        }
        m_bFlashTextShown = false;
        showEndOnBar();
        ui->progressBar->setVisible(true);
        ui->scriptId->setVisible(true);
    }
    update();
}

void QPhoneWidget::do_start_flash()
{
    emit start_flash(boundDevice, QString());
    ui->pushButton_startStop->flipStatus();
}

void QPhoneWidget::do_stop_flash()
{
    emit stop_flash(boundDevice);
}

void QPhoneWidget::dragEnterEvent(QDragEnterEvent* p_pkEvent)
{
    if (isFlashableFile(firstLocalPath(p_pkEvent->mimeData()))) {
        p_pkEvent->setDropAction(Qt::CopyAction);
        p_pkEvent->acceptProposedAction();
    }
}

void QPhoneWidget::dropEvent(QDropEvent* p_pkEvent)
{
    if (!boundDevice || !boundDevice->isConnected()) {
        getLogHandler()->logMessage(Logger::INFO, NOT_CONNECTED_MESSAGE);
        return;
    }
    // A start asked for the device counts as its flash: the drop would ask
    // for another.
    if (boundDevice->isBusy() || m_bStartPending) {
        getLogHandler()->logMessage(Logger::INFO, BUSY_MESSAGE);
        return;
    }
    const QString path = firstLocalPath(p_pkEvent->mimeData());
    if (isFlashableFile(path)) {
        emit start_flash(boundDevice, path);
    }
}

void QPhoneWidget::setDevice(FlashDevice2Ptr p_kDevice)
{
    if (boundDevice) {
        disconnect(boundDevice.data(), nullptr, this, nullptr);
    }
    const bool another = p_kDevice && p_kDevice != boundDevice;
    // The panel's status shows the flash of the phone it kept the serials
    // of; a phone that a serial of the same kind tells apart from that one
    // (another phone plugged into the port) starts with none of it.
    const bool anotherPhone = p_kDevice
        && (differentSerials(lastSocSerial, p_kDevice->getSocSerial())
            || differentSerials(lastPlatformSerial, p_kDevice->getPlatformSerial()));
    boundDevice = p_kDevice;
    if (another) {
        // The end of a flash of the device let go no longer belongs here.
        m_kFlashOnShow.reset();
    }
    m_bStartPending = false;
    m_iBatteryLevel = FlashDevice2::UnknownBatteryLevel;
    if (boundDevice) {
        getLogHandler()->setPrefix(QStringLiteral("Port ") + boundDevice->getPort().toString());
        lastSocSerial = QString();
        lastPlatformSerial = QString();
        if (another) {
            // The SPID names belong to the device they were read from.
            spidText.clear();
            ui->platform_label->clear();
            ui->hwDevice->clear();
        }
        connect(boundDevice.data(), &Device::dataChanged, this, &QPhoneWidget::update, Qt::QueuedConnection);
        connect(boundDevice.data(), &Device::deviceLost, this, &QPhoneWidget::update, Qt::QueuedConnection);
        // A hidden panel shows nothing of what it showed before; a visible
        // one keeps the progress or result of a phone that comes back
        // (after a reboot, in another mode) during or after its flash.
        if (!isVisible() || anotherPhone) {
            clearFlashStatus(true);
        }
        updateProperties();
        update();
        updateBatt();
        if (boundDevice->isFlashing()) {
            onFlashStarted(boundDevice);
        }
        show();
    } else {
        getLogHandler()->setPrefix(QString());
        updateProperties();
        update();
    }
}

void QPhoneWidget::deviceLost(DevicePtr p_kDevice)
{
    if (!boundDevice || p_kDevice.data() != boundDevice.data() || boundDevice->isBusy()) {
        return;
    }
    disconnect(boundDevice.data(), nullptr, this, nullptr);
    boundDevice.reset();
    // Without a device the button is stopped, as the refresh leaves it.
    updateStartStopButton();
    setDisconnected(true);
}

void QPhoneWidget::showContextMenu(const QPoint&)
{
    QMenu menu(this);
    QAction* backup = menu.addAction(QStringLiteral("Backup"), this, &QPhoneWidget::backupDevice);
    QAction* restore = menu.addAction(QStringLiteral("Restore"), this, &QPhoneWidget::restoreDevice);
    const bool allowed = boundDevice && boundDevice->isConnected() && !boundDevice->isBusy()
        && (boundDevice->getState() == Mos || boundDevice->getState() == Pos);
    backup->setEnabled(allowed);
    restore->setEnabled(allowed);
    menu.exec(QCursor::pos());
}

void QPhoneWidget::backupDevice()
{
    if (!boundDevice) {
        return;
    }
    if (boundDevice->getState() != Mos) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("The device must be in MOS to backup it"));
        return;
    }
    DialogBackup dialog(nullptr);
    bindLogHandlers(dialog);
    // Proposed in the user's documents folder, named after the phone and the day.
    const QString stem
        = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QDir::separator();
    const QString suffix = boundDevice->getPlatformSerial() + QLatin1Char('_')
        + QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    dialog.setBackupFile(stem + QStringLiteral("backup_") + suffix + QStringLiteral(".ab"));
    dialog.setFactoryBackupDir(stem + QStringLiteral("factory_") + suffix);
    dialog.setDevice(boundDevice);
    dialog.exec();
}

void QPhoneWidget::restoreDevice()
{
    if (!boundDevice) {
        return;
    }
    if (boundDevice->getState() != Mos) {
        getLogHandler()->logMessage(Logger::WARNING,
                                    QStringLiteral("The device must be in MOS to restore it"));
        return;
    }
    DialogRestore dialog(nullptr);
    bindLogHandlers(dialog);
    dialog.setDevice(boundDevice);
    dialog.exec();
}

void QPhoneWidget::checkPhoneLogs() { }

bool QPhoneWidget::eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent)
{
    if (p_pkEvent->type() == QEvent::KeyPress || p_pkEvent->type() == QEvent::KeyRelease
        || p_pkEvent->type() == QEvent::Close) {
        return true;
    }
    return QWidget::eventFilter(p_pkWatched, p_pkEvent);
}
