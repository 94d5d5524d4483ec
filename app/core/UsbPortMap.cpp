/*
 * Keeps the location-to-port table in memory and moves it to and from the "USB_MAP" group of a
 * settings file. loadConfigFile replaces the whole table with the group's keys. saveConfigFile
 * writes every entry back and checks the settings status after a sync. getUsb2Port answers lookups
 * from the table, so an empty table maps every location to itself.
 */
#include "UsbPortMap.h"

#include "MessageHandler.h"
#include "SettingsFile.h"

#include <QFileInfo>
#include <QSettings>

const char* const UsbPortMap::GROUP_NAME = "USB_MAP";

UsbPortMap::UsbPortMap() = default;

UsbPortMap::~UsbPortMap() = default;

bool UsbPortMap::loadConfigFile(const QString& path)
{
    // The table is emptied before the file check, so a failed load leaves it empty rather than
    // holding the previous file's entries.
    m_map.clear();
    MessageHandler* log = MessageHandler::instance();

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        log->logMessage(LOG_ERROR, QStringLiteral("Cannot load ") + path);
        return false;
    }

    const std::unique_ptr<QSettings> openedSettings = SettingsFile::open(info.absoluteFilePath());
    QSettings& settings = *openedSettings;
    settings.beginGroup(QLatin1String(GROUP_NAME));
    log->logMessage(LOG_INFO, QStringLiteral("Loading USB Map from ") + path + QStringLiteral(" ..."));
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        const QString value = settings.value(key, QString()).toString();
        // insert overwrites an existing key, so each location keeps exactly one value.
        m_map.insert(key, value);
        log->logMessage(LOG_DEBUG, QStringLiteral("USB_MAP[%1]=%2").arg(key, value));
    }
    settings.endGroup();
    log->logMessage(LOG_INFO, QStringLiteral("USB Map loaded from ") + path);
    return true;
}

bool UsbPortMap::saveConfigFile(const QString& path)
{
    const std::unique_ptr<QSettings> openedSettings = SettingsFile::open(path);
    QSettings& settings = *openedSettings;
    settings.beginGroup(QLatin1String(GROUP_NAME));
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    // sync forces the write now, so status() below reflects a failed write before the method
    // returns.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        MessageHandler::instance()->logMessage(LOG_ERROR, QStringLiteral("Cannot save USB Map to ") + path);
        return false;
    }
    return true;
}

QString UsbPortMap::getUsb2Port(const QString& location) const
{
    // A location with no entry maps to itself, e.g. "1-2" with no key "1-2" gives "1-2".
    return m_map.value(location, location);
}

void UsbPortMap::clear()
{
    m_map.clear();
}
