// Opens the INI settings files the programs read (the options file, the
// external-tools file, the USB map) through the toolkit's settings class.
//
// The toolkit turns a value that starts with "@Variant(" (and a few other
// '@' forms) back into an object by deserialising its bytes, and bytes it
// does not expect crash the program at start-up, every time, until the file
// is deleted. The programs write only texts, numbers and booleans, which the
// toolkit stores as plain text or as "@@..." (a text that starts with '@'),
// "@String(...)" (a text holding a NUL) and "@Invalid()". Every other '@'
// value is dropped before the toolkit sees it: one WARNING names the file
// and the key, and the key then reads as absent, so its default applies.
// The check itself never changes the file.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class SettingsFile
{
public:
    // The settings object of the file, in INI format. When the file holds
    // values the programs never write, each is logged and the object reads
    // and writes the file without them.
    static std::unique_ptr<QSettings> open(const QString& p_sPath);

    // The keys ("group/key") of the INI text's lines whose value the
    // programs never write, in file order.
    static QStringList droppedKeys(const QByteArray& p_kText);

    // The INI text without the lines droppedKeys names.
    static QByteArray withoutDroppedLines(const QByteArray& p_kText);

    // Whether a value the toolkit read from a file is of a kind that what
    // the programs write reads back as: none, a text, or a list of texts
    // (of texts and nones where an element had an '@' form).
    static bool isTextValue(const QVariant& p_kValue);
};
