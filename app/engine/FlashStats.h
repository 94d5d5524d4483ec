// Counts the flashes the engine finishes (successes, failures, interruptions
// and failures by kind), announces the counts and, while recording is on,
// appends one ";"-separated line per finished flash to a statistics file.
// It lives on the main thread; results reach it through a queued connection.
#pragma once

#include "FlashDevice2.h"
#include "FlashTypes.h"

#include <Singleton.h>

#include <QObject>
#include <QString>
#include <QTextStream>

class QFile;

class FlashStats : public QObject, public Singleton<FlashStats>
{
    Q_OBJECT
public:
    static const QString fileStatsNameDefault;

    // Counters 0; the file name is the home folder's "dravik-stats.csv";
    // recording off.
    FlashStats();
    ~FlashStats() override;

    QString getStatFileName() const;

    void incrSuccessFlash();
    void incrFailFlash();
    void incrInterruptedFlash();
    void incrFailFlashIFWI();
    void incrFailAbdEnum();
    void incrFailFlashModem();
    void incrFailFlashOs();
    void incrFailDfu();
    void incrFailController();

    // Opens the file for appending; a file already open under that name is
    // kept. On failure the file open before stays in use.
    bool setStatsFile(QString p_sFileName);

signals:
    void flashGobalStatUpdated(quint64 p_ullSuccess, quint64 p_ullFail, quint64 p_ullInterrupted,
                               quint64 p_ullTotal);
    void flashIFWIFailure(int p_iCount);
    void flashAdbEnumFailure(int p_iCount);
    void flashModemFailure(int p_iCount);
    void flashOsFailure(int p_iCount);
    void flashDfuFailure(int p_iCount);
    void phoneControllerFailure(int p_iCount);

public slots:
    void do_reset();
    void handleResult(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                      FlashTypes::CommandType p_eCommandType);
    void setSaveStatsFile(bool state, QString filename);
    void update();

private:
    void emitGlobal();
    // Counts a failure by the failed command's kind and gives its detail word.
    QString countFailure(FlashTypes::CommandType p_eType);

    int m_iTotal = 0;
    int m_iSuccess = 0;
    int m_iInterrupted = 0;
    int m_iFail = 0;
    int m_iIfwiFailures = 0;
    int m_iEnumFailures = 0;
    int m_iModemFailures = 0;
    int m_iOsFailures = 0;
    int m_iDfuFailures = 0;
    int m_iControllerFailures = 0;
    QFile* m_pkFile = nullptr;
    QString m_sFileName;
    QTextStream m_kStream;
};
