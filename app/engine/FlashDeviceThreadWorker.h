// The thread on which a flash device's pending crash-log check talks to the
// device through adb and reads the answer of its "crashinfo" tool, one JSON
// object per line.
#pragma once

#include <QString>
#include <QThread>

class DeviceScanner;

class FlashDeviceThreadWorker : public QThread
{
    Q_OBJECT
public:
    // p_piResult belongs to the caller and is written once by run().
    FlashDeviceThreadWorker(DeviceScanner* p_pkScanner, const QString& p_sSerial, int* p_piResult);
    ~FlashDeviceThreadWorker() override;

protected:
    void run() override;

private:
    int check();

    DeviceScanner* m_pkScanner;
    QString m_sSerial;
    int* m_piResult;
};
