// The process-wide table from a USB location text to another text (the
// port's label, or the USB 2 port that stands for it), read from the group
// "USB_MAP" of an INI file.
#pragma once

#include "Singleton.h"

#include <QMap>
#include <QString>

class UsbPortMap : public Singleton<UsbPortMap>
{
public:
    // Registers the one instance (throws when one exists); the map is empty.
    UsbPortMap();
    ~UsbPortMap() override;

    // Empties the map, then loads the group "USB_MAP" of the INI file. False
    // when the file does not exist.
    bool loadConfigFile(const QString& path);
    // Writes every entry into the group "USB_MAP" of the INI file; keys of the
    // file that the map lacks stay. False when the file cannot be written.
    bool saveConfigFile(const QString& path);
    // The text stored for the location, else the location itself.
    QString getUsb2Port(const QString& location) const;
    void clear();

    // The group of the INI file that holds the map.
    static const char* const GROUP_NAME;

private:
    QMap<QString, QString> m_map;
};
