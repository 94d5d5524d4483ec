// Helpers that the flash-file readers share: the typedefs of what a load
// builds, the refusal and context logging of a load, file values and the
// XML parse that decides between the readers.
#pragma once

#include "FlashFileManager.h"
#include "MessageHandler.h"

#include <QDomDocument>
#include <QDomElement>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>

class FlashConfiguration;
class FlashGroup;
class FlashParameter;

namespace FlashFileLoading {

typedef QSharedPointer<FlashFileManager> ManagerPtr;
typedef std::map<QString, QSharedPointer<FlashParameter>> ParameterMap;
typedef std::map<QString, QSharedPointer<FlashGroup>> GroupMap;
typedef std::map<QString, QSharedPointer<FlashConfiguration>> ConfigurationMap;

extern const QString kFormatNotRecognized;
extern const QString kInvalidValueFor;
// A file that gives no configuration is refused with it, in either format.
extern const QString kNoConfigurationFound;

// The most of a refusal's context that is logged: its first lines within a
// byte budget, then one line that says how many lines were left out.
extern const int kContextLines;
extern const int kContextBytes;

void logPlain(LOGLEVEL p_eLevel, const QString& p_sText);

// "Internal load error (n)": a conversion result the typed getters never give.
QString internalLoadError(int p_iCode);

// Logs the message at ERROR and the context at DEBUG (JSON for maps and
// objects, XML for elements), one line per line of text, each indented.
// The context is bounded (kContextLines, kContextBytes), whatever the size
// of the document, and built only when DEBUG lines are written. Returns a
// null manager so that a reader can refuse in one statement.
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QVariant& p_kContext);
ManagerPtr logErrorWithContext(const QString& p_sMessage, const JsonObject& p_kContext);
ManagerPtr logErrorWithContext(const QString& p_sMessage, const QDomElement& p_kContext);

// Logs "In context:" and the lines at DEBUG, then, when lines were left
// out, "... (N more lines)" behind the indent.
void logContext(const QStringList& p_kLines, qint64 p_iMoreLines, const QString& p_sIndent);

// A reader's refusal: logs it and answers false.
bool refuse(const QString& p_sMessage, const JsonObject& p_kContext);
bool refuse(const QString& p_sMessage, const QVariantMap& p_kContext);

// A file value of a flash file: a backslash separates folders as "/" does.
QString fileValue(const QString& p_sValue);

// The option id of a parameter given in the single-value form ("value" and
// "description" instead of "options"): the empty text, never null. The
// writer writes every parameter in the options form, where that option is
// the key "", so both forms give the same id.
extern const QString kSingleValueId;

// An option id as a file gives it (a key of "options", a configuration's
// choice): a null text is read as the empty one, since null is a
// configuration's "no choice" and "" the single-value form's option.
QString optionId(const QString& p_sText);

// Parses the bytes as an XML document in the encoding they declare; false
// for text that is not XML.
bool parseXml(const QByteArray& p_kData, QDomDocument& p_kDocument);

} // namespace FlashFileLoading
