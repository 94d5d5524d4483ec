/*
 * Answers property requests for one Android device by running adb or fastboot against it: the
 * battery level from "dumpsys battery" or "fastboot oem get_batt_info", getprop values for
 * "android."-prefixed keys, and the four SPID ids read from /sys/spid and looked up in the
 * SpidDatabase. runTool is the single gate for commands: under m_commandMutex it checks the device
 * state and builds the command line, and isBusy reports whether that mutex is held. Cached results
 * sit under m_fieldMutex, which is never held while a command runs. dropFactoryResources clears
 * both tools, after which every command returns NotLaunched.
 */
#include "AndroidDevicePropertyManager.h"

#include "Device.h"
#include "DeviceAddress.h"

#include <QMutexLocker>
#include <QRegExp>

namespace {

const int kCommandTimeoutMs = 5000;
// How long a battery reading is reused.
const qint64 kBatteryCacheMs = 10000;

const char kBatteryKey[] = "battery";
const char kAndroidPrefix[] = "android.";
const char kSpidPrefix[] = "spid.";
// What fastboot prints for an OEM command the device does not know; seeing it switches the
// fastboot battery query off.
const char kUnknownOemCommand[] = "FAILED (remote: unknown OEM command)";

// The device files of the four SPID ids, in the order the database takes them.
const char* const kSpidFiles[] = { "/sys/spid/vendor_id", "/sys/spid/platform_family_id",
                                   "/sys/spid/product_line_id", "/sys/spid/hardware_id" };

// The digits of the first "level: N" of a battery report; null when none.
QString batteryDigits(const QString& output)
{
    // "level: 87" in the report gives "87"; only the first match counts, and a report without one
    // gives a null string, which callers treat as no answer.
    QRegExp level(QStringLiteral("level: ([0-9]+)"), Qt::CaseSensitive, QRegExp::RegExp);
    if (level.indexIn(output) < 0) {
        return QString();
    }
    return level.cap(1);
}

// The property name goes into a command line of the device's shell: only
// plain names pass.
bool isPlainPropertyName(const QString& name)
{
    // Letters, digits, dot, underscore and hyphen only, at least one: "ro.product.model" passes,
    // while an empty name or one with a space, quote or semicolon is refused.
    static const QRegExp plain(QStringLiteral("[A-Za-z0-9._-]+"), Qt::CaseSensitive, QRegExp::RegExp);
    // Matched on a copy, so concurrent callers do not share the static pattern's match state.
    return QRegExp(plain).exactMatch(name);
}

QString hex4(quint16 id)
{
    // Four lower-case hex digits, zero-padded: 26 gives "001a".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

} // namespace

AndroidDevicePropertyManager::AndroidDevicePropertyManager(DevicePropertyManagerAllocatorBase* allocator,
                                                           Device* device, const DummyDevice& data,
                                                           SpidDatabase* database, DeviceManagerTool* adb,
                                                           DeviceManagerTool* fastboot)
    : QObject(nullptr)
    , DevicePropertyManager(allocator, device, data)
    , m_database(database)
    , m_adb(adb)
    , m_fastboot(fastboot)
    , m_spidEnabled(adb != nullptr)
{
}

AndroidDevicePropertyManager::~AndroidDevicePropertyManager() = default;

int AndroidDevicePropertyManager::adb(const QStringList& args, int timeoutMs, QString& output) const
{
    return runTool(true, args, timeoutMs, output);
}

int AndroidDevicePropertyManager::fastboot(const QStringList& args, int timeoutMs, QString& output) const
{
    return runTool(false, args, timeoutMs, output);
}

int AndroidDevicePropertyManager::runTool(bool isAdb, const QStringList& args, int timeoutMs,
                                          QString& output) const
{
    // Held for the whole command, so one command runs at a time per manager and isBusy can see it;
    // the tool pointer is read under it, which dropFactoryResources relies on.
    QMutexLocker command(&m_commandMutex);
    DeviceManagerTool* tool = isAdb ? m_adb : m_fastboot;
    if (tool == nullptr) {
        return DeviceManagerTool::NotLaunched;
    }
    Device* device = getDevice();
    const DeviceState state = device->getState();
    // adb runs only in Mos or Cos and fastboot only in Pos or Tos; in any other state nothing runs
    // and the result is NotLaunched.
    const bool served = isAdb ? (state == Mos || state == Cos) : (state == Pos || state == Tos);
    if (!served) {
        return DeviceManagerTool::NotLaunched;
    }

    const PortNumber::ConnectionType connection = device->getPort().getConnectionType();
    const QString serial = device->getSerial();
    // The device-addressing arguments built from serial and connection type come first, then the
    // caller's args.
    const QStringList commandLine
        = (isAdb ? DeviceAddress::adb(serial, connection) : DeviceAddress::fastboot(serial, connection))
        + args;
    return (*tool)(output, commandLine, timeoutMs);
}

void AndroidDevicePropertyManager::getProperty(const QString& key, QString& value)
{
    Device* device = getDevice();
    // A disconnected device gets no answer, and value keeps whatever the caller passed in.
    if (!device->isConnected()) {
        return;
    }
    if (key == QLatin1String(kBatteryKey)) {
        answerBattery(device->getState(), value);
        return;
    }
    if (key.startsWith(QLatin1String(kAndroidPrefix))) {
        // sizeof counts the terminating zero, hence the minus one: "android.ro.build.id" gives
        // "ro.build.id".
        const QString name = key.mid(int(sizeof(kAndroidPrefix)) - 1);
        // getprop runs only in Mos and only for plain names, because the name goes onto the
        // device's shell command line.
        if (device->getState() != Mos || !isPlainPropertyName(name)) {
            return;
        }
        QString output;
        if (adb(QStringList { QStringLiteral("shell"), QStringLiteral("getprop"), name }, kCommandTimeoutMs,
                output)
            == 0) {
            // The raw output is passed on; on failure value is untouched.
            value = output;
        }
        return;
    }
    if (key.startsWith(QLatin1String(kSpidPrefix))) {
        // fetchSpid fills the cache first where it can, then answerSpid answers:
        // "spid.hardware_id" asks for field "hardware_id". A key matching no prefix leaves value
        // untouched.
        fetchSpid();
        answerSpid(key.mid(int(sizeof(kSpidPrefix)) - 1), value);
    }
}

bool AndroidDevicePropertyManager::answerBattery(DeviceState state, QString& value)
{
    if (state == Mos) {
        QString output;
        if (adb(QStringList { QStringLiteral("shell"), QStringLiteral("dumpsys"), QStringLiteral("battery") },
                kCommandTimeoutMs, output)
            != 0) {
            return false;
        }
        const QString digits = batteryDigits(output);
        if (digits.isNull()) {
            return false;
        }
        value = digits;
        return true;
    }
    // In Pos the fastboot query is tried only while it has not been switched off.
    if (state != Pos || !isFastbootBatteryQueryEnabled()) {
        return false;
    }
    QString output;
    const int result = fastboot(QStringList { QStringLiteral("oem"), QStringLiteral("get_batt_info") },
                                kCommandTimeoutMs, output);
    // NotLaunched means nothing ran (no tool, or the state changed), so the query stays enabled.
    if (result == DeviceManagerTool::NotLaunched) {
        return false;
    }
    if (result != 0 || output.contains(QLatin1String(kUnknownOemCommand))) {
        // The device does not offer the query: never ask it again.
        setFastbootBatteryQueryEnabled(false);
        return false;
    }
    const QString digits = batteryDigits(output);
    if (digits.isNull()) {
        return false;
    }
    value = digits;
    return true;
}

bool AndroidDevicePropertyManager::answerSpid(const QString& field, QString& value)
{
    QMutexLocker fields(&m_fieldMutex);
    // If any of the four names is missing, nothing is answered, not even the ids.
    if (m_vendorName.isNull() || m_platformName.isNull() || m_productName.isNull()
        || m_hardwareName.isNull()) {
        return false;
    }
    if (field == QLatin1String("vendor_id")) {
        value = hex4(m_vendorId);
    } else if (field == QLatin1String("platform_family")) {
        value = m_platformName;
    } else if (field == QLatin1String("platform_family_id")) {
        value = hex4(m_platformId);
    } else if (field == QLatin1String("product_line")) {
        value = m_productName;
    } else if (field == QLatin1String("product_line_id")) {
        value = hex4(m_productId);
    } else if (field == QLatin1String("hardware")) {
        value = m_hardwareName;
    } else if (field == QLatin1String("hardware_id")) {
        value = hex4(m_hardwareId);
    } else {
        // An unknown field answers nothing and leaves value untouched.
        return false;
    }
    return true;
}

bool AndroidDevicePropertyManager::isBusy() const
{
    // A non-blocking probe: true while a command is running in runTool or dropFactoryResources
    // holds the mutex.
    if (!m_commandMutex.tryLock()) {
        return true;
    }
    m_commandMutex.unlock();
    return false;
}

void AndroidDevicePropertyManager::deviceUpdated(const DummyDevice& /*data*/)
{
    QMutexLocker fields(&m_fieldMutex);
    // Any update of the device drops the cached level, so the next getBatteryLevel on an idle,
    // connected device runs a new query.
    m_batteryLevel = kUnknownBatteryLevel;
}

quint8 AndroidDevicePropertyManager::getBatteryLevel()
{
    Device* device = getDevice();
    // A busy device is sent no command: a reading younger than kBatteryCacheMs is returned, and an
    // older one becomes unknown.
    if (device->isBusy()) {
        QMutexLocker fields(&m_fieldMutex);
        if (m_batteryLevel > 100) {
            return m_batteryLevel;
        }
        if (m_batteryTime.isValid()
            && QDateTime::currentDateTimeUtc() < m_batteryTime.addMSecs(kBatteryCacheMs)) {
            return m_batteryLevel;
        }
        m_batteryLevel = kUnknownBatteryLevel;
        return m_batteryLevel;
    }

    const DeviceState state = device->getState();
    // Only Mos and Pos can answer the battery query; in any other state, or when disconnected, the
    // level becomes unknown.
    if (!device->isConnected() || (state != Mos && state != Pos)) {
        QMutexLocker fields(&m_fieldMutex);
        m_batteryLevel = kUnknownBatteryLevel;
        return m_batteryLevel;
    }

    {
        QMutexLocker fields(&m_fieldMutex);
        // A reading taken at time t is reused until t + 10000 ms.
        if (m_batteryLevel != kUnknownBatteryLevel && m_batteryTime.isValid()
            && QDateTime::currentDateTimeUtc() < m_batteryTime.addMSecs(kBatteryCacheMs)) {
            return m_batteryLevel;
        }
    }

    const QString answer = getProperty(QLatin1String(kBatteryKey));
    QMutexLocker fields(&m_fieldMutex);
    // An empty answer changes neither the level nor its time.
    if (!answer.isEmpty()) {
        bool ok = false;
        const uint level = answer.toUInt(&ok, 10);
        // A non-numeric answer stores unknown but still stamps the time; a number keeps only its
        // low 8 bits.
        m_batteryLevel = ok ? static_cast<quint8>(level & 0xFF) : kUnknownBatteryLevel;
        m_batteryTime = QDateTime::currentDateTimeUtc();
    }
    return m_batteryLevel;
}

void AndroidDevicePropertyManager::dropFactoryResources()
{
    // The command mutex is taken first, so no command is running while the tools are cleared;
    // afterwards runTool returns NotLaunched and fetchSpid returns early.
    QMutexLocker command(&m_commandMutex);
    QMutexLocker fields(&m_fieldMutex);
    m_adb = nullptr;
    m_fastboot = nullptr;
}

void AndroidDevicePropertyManager::fetchSpid()
{
    Device* device = getDevice();
    {
        QMutexLocker fields(&m_fieldMutex);
        if (!m_spidEnabled || m_adb == nullptr || m_database == nullptr) {
            return;
        }
    }
    // A busy device is skipped without touching the cache.
    if (device->isBusy()) {
        return;
    }
    // Leaving Mos or disconnecting clears the names, so the SPID is read again once the device is
    // back in Mos.
    if (!device->isConnected() || device->getState() != Mos) {
        QMutexLocker fields(&m_fieldMutex);
        m_vendorName = QString();
        m_platformName = QString();
        m_productName = QString();
        m_hardwareName = QString();
        return;
    }
    {
        QMutexLocker fields(&m_fieldMutex);
        // With all four names known, the SPID is cached and not read again.
        if (!m_vendorName.isNull() && !m_platformName.isNull() && !m_productName.isNull()
            && !m_hardwareName.isNull()) {
            return;
        }
    }

    // Each file must hold one alphanumeric token, optionally surrounded by whitespace, and it is
    // read as hex: "001a\n" gives 0x1a.
    QRegExp word(QStringLiteral("^\\s*([0-9a-zA-Z]+)\\s*$"), Qt::CaseSensitive, QRegExp::RegExp);
    quint16 ids[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < 4; ++i) {
        QString output;
        const int result = adb(
            QStringList { QStringLiteral("shell"), QStringLiteral("cat"), QLatin1String(kSpidFiles[i]) },
            kCommandTimeoutMs, output);
        if (result == DeviceManagerTool::NotLaunched || result == DeviceManagerTool::TimedOut) {
            // No answer this time (the device left mos, or did not answer in
            // time): try again on a later request.
            return;
        }
        bool ok = false;
        qulonglong id = 0;
        if (result == 0 && word.indexIn(output) >= 0) {
            id = word.cap(1).toULongLong(&ok, 16);
        }
        if (!ok) {
            // The device has no readable SPID: stop asking it.
            QMutexLocker fields(&m_fieldMutex);
            m_spidEnabled = false;
            return;
        }
        // Only the low 16 bits are kept: "12345" gives 0x2345.
        ids[i] = static_cast<quint16>(id & 0xFFFF);
    }

    // Looked up with the ids in kSpidFiles order.
    const SpidResponse response = m_database->getSpid(ids[0], ids[1], ids[2], ids[3]);
    getLogHandler()->logMessage(Logger::TRACE,
                                QStringList { response.getVendorName(), response.getPlatformName(),
                                              response.getProductName(), response.getHardwareName() }
                                    .join(QLatin1Char(' ')));

    QMutexLocker fields(&m_fieldMutex);
    // The names are stored whatever the response says; an invalid response stops all later
    // fetches, since only this line ever sets m_spidEnabled and fetchSpid returns early while it
    // is false.
    m_spidEnabled = response.isValid();
    m_vendorName = response.getVendorName();
    m_platformName = response.getPlatformName();
    m_productName = response.getProductName();
    m_hardwareName = response.getHardwareName();
    m_vendorId = ids[0];
    m_platformId = ids[1];
    m_productId = ids[2];
    m_hardwareId = ids[3];
}

bool AndroidDevicePropertyManager::isSpidValid() const
{
    // The same four-name test that answerSpid applies.
    QMutexLocker fields(&m_fieldMutex);
    return !m_vendorName.isNull() && !m_platformName.isNull() && !m_productName.isNull()
        && !m_hardwareName.isNull();
}

quint16 AndroidDevicePropertyManager::getVendorId() const
{
    // The ids of the last completed fetch; it is the names, not the ids, that show whether a fetch
    // has happened.
    QMutexLocker fields(&m_fieldMutex);
    return m_vendorId;
}

quint16 AndroidDevicePropertyManager::getPlatformId() const
{
    QMutexLocker fields(&m_fieldMutex);
    return m_platformId;
}

quint16 AndroidDevicePropertyManager::getProductId() const
{
    QMutexLocker fields(&m_fieldMutex);
    return m_productId;
}

quint16 AndroidDevicePropertyManager::getHardwareId() const
{
    QMutexLocker fields(&m_fieldMutex);
    return m_hardwareId;
}

QString AndroidDevicePropertyManager::getVendorName() const
{
    {
        QMutexLocker fields(&m_fieldMutex);
        // A SPID vendor name takes precedence; without one, the device's own vendor name is
        // returned, and getProductName works the same way.
        if (!m_vendorName.isNull()) {
            return m_vendorName;
        }
    }
    return getDevice()->getVendorName();
}

QString AndroidDevicePropertyManager::getProductName() const
{
    {
        QMutexLocker fields(&m_fieldMutex);
        if (!m_productName.isNull()) {
            return m_productName;
        }
    }
    return getDevice()->getProductName();
}

QString AndroidDevicePropertyManager::getPlatformName() const
{
    QMutexLocker fields(&m_fieldMutex);
    // No fallback here: null until a SPID fetch stores a name.
    return m_platformName;
}

QString AndroidDevicePropertyManager::getHardwareName() const
{
    QMutexLocker fields(&m_fieldMutex);
    return m_hardwareName;
}

void AndroidDevicePropertyManager::setFastbootBatteryQueryEnabled(bool enabled)
{
    QMutexLocker fields(&m_fieldMutex);
    // answerBattery switches this off when the device does not offer the fastboot query.
    m_fastbootBatteryEnabled = enabled;
}

bool AndroidDevicePropertyManager::isFastbootBatteryQueryEnabled() const
{
    QMutexLocker fields(&m_fieldMutex);
    return m_fastbootBatteryEnabled;
}
