// Writes one small result file per finished flash when the settings enable
// it: a text (XML by default) built from a template, in a file whose folder,
// name pattern, content and append mode come from the settings. Its keyword
// expansion ($year, ${serial}, $$ ...) also names the application log file.
// It lives on the main thread; results reach it through a queued connection.
#pragma once

#include "FlashDevice2.h"
#include "FlashTypes.h"

#include <SharedPointer.h>
#include <Singleton.h>

#include <QMap>
#include <QObject>
#include <QString>

class FlashLogger : public QObject, public Singleton<FlashLogger>
{
    Q_OBJECT
public:
    FlashLogger();
    ~FlashLogger() override;

    // Inserts "$", "soc_serial" and "android_serial" with their defaults and
    // the date, time and software keywords of one reading of the clock.
    static void updateKeywordMap(QMap<QString, QString>& p_kMap);
    // The pattern, trimmed, with every known keyword replaced once: an
    // inserted value is never expanded again; unknown keywords stay.
    static QString replaceKeywords(const QString& p_sPattern, QMap<QString, QString>& p_kMap);
    static QString getStrFromPattern(const QString& p_sPattern);
    // The same with the device's serials.
    static QString getStrFromPattern(const QString& p_sPattern, const SharedPointer<FlashDevice2>& p_kDevice);

public slots:
    // Writes the result file of one finished flash.
    void logResult(FlashDevice2Ptr p_spkDevice, FlashTypes::FlashStatus p_eStatus,
                   FlashTypes::CommandType p_eCommandType);
};
