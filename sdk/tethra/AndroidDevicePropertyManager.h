// The property manager that asks an Android device about itself through adb
// and fastboot: its battery level ("battery"), any Android system property
// ("android." followed by the property name) and its SPID identity ("spid."
// keys, named through a SPID database).
#pragma once

#include "DeviceManagerTool.h"
#include "DevicePropertyManager.h"
#include "SpidDatabase.h"
#include "tethra_export.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class TETHRA_EXPORT AndroidDevicePropertyManager : public QObject, public DevicePropertyManager
{
    Q_OBJECT
public:
    // The battery level that means unknown.
    static const quint8 kUnknownBatteryLevel = 255;

    // Keeps the pointers, none owned; any may be null. Runs no command. SPID
    // reading starts enabled exactly when an adb tool is given.
    AndroidDevicePropertyManager(DevicePropertyManagerAllocatorBase* allocator, Device* device,
                                 const DummyDevice& data, SpidDatabase* database, DeviceManagerTool* adb,
                                 DeviceManagerTool* fastboot);
    ~AndroidDevicePropertyManager() override;

    // Run one command for this device: adb with "-s" and the serial (an IPv4
    // device as address:5555) in mos or cos, fastboot with "-s" and the serial
    // (an IPv4 device as tcp:address) in pos or tos. Commands of one manager
    // never overlap. The result is the tool's (DeviceManagerTool), -1 when
    // there is no tool or the device is not in a state the tool serves.
    int adb(const QStringList& args, int timeoutMs, QString& output) const;
    int fastboot(const QStringList& args, int timeoutMs, QString& output) const;

    // Answers "battery" (mos; pos too while the fastboot battery query is
    // on), "android.<name>" (mos; the name made of letters, digits, ".", "_"
    // and "-") and the "spid." keys (SPID known), overwriting value; nothing
    // while the device is not connected. A command's answer counts only when
    // the tool ended by itself with exit code 0.
    void getProperty(const QString& key, QString& value) override;
    using DevicePropertyManager::getProperty;
    // True while a command runs; never waits.
    bool isBusy() const override;
    // Every scan round forgets the battery level.
    void deviceUpdated(const DummyDevice& data) override;
    // The tools belong to the allocator, which goes with the factory: waits
    // for a command under way, then forgets them, so later commands are not
    // launched.
    void dropFactoryResources() override;

    // The battery percentage, 255 when unknown. A reading is reused for at
    // most 10 seconds and until the next scan round.
    quint8 getBatteryLevel();
    // Reads the SPID ids from the device (mos only) and names them through
    // the database; once per stay in mos.
    void fetchSpid();
    // All four SPID names are known.
    bool isSpidValid() const;
    quint16 getVendorId() const;
    quint16 getPlatformId() const;
    quint16 getProductId() const;
    quint16 getHardwareId() const;
    // The SPID vendor name, else the device's own vendor name.
    QString getVendorName() const;
    // The SPID product line name, else the device's own product name.
    QString getProductName() const;
    // The SPID platform family and hardware names; null when unknown.
    QString getPlatformName() const;
    QString getHardwareName() const;

    // The fastboot battery query for a device in pos ("oem get_batt_info");
    // off from creation. A device that refuses the command switches it off
    // for good.
    void setFastbootBatteryQueryEnabled(bool enabled);
    bool isFastbootBatteryQueryEnabled() const;

private:
    bool answerBattery(DeviceState state, QString& value);
    bool answerSpid(const QString& field, QString& value);
    int runTool(bool isAdb, const QStringList& args, int timeoutMs, QString& output) const;

    // Held for the whole of every command the manager runs; the tool
    // pointers change only under it (and the field mutex).
    mutable QMutex m_commandMutex;
    // Guards the fields below; never held while a command runs or while the
    // device is asked anything.
    mutable QMutex m_fieldMutex;
    SpidDatabase* m_database;
    DeviceManagerTool* m_adb;
    DeviceManagerTool* m_fastboot;
    quint8 m_batteryLevel = kUnknownBatteryLevel;
    QDateTime m_batteryTime;
    quint16 m_vendorId = 0;
    quint16 m_platformId = 0;
    quint16 m_productId = 0;
    quint16 m_hardwareId = 0;
    QString m_vendorName;
    QString m_platformName;
    QString m_productName;
    QString m_hardwareName;
    bool m_fastbootBatteryEnabled = false;
    bool m_spidEnabled;
};
