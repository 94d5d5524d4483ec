/*
 * Reads the file that a file-type parameter points to and returns its content as text or hex,
 * instead of running a program. createCatCommand parses the entry with no time-out and a single
 * try, and checks both the source (one ${...} reference) and the mode. checkReferences then checks
 * the referenced parameter's type against the configuration. performCommandWithOutputBuffer
 * resolves the reference through the runner, reads the whole file and fills the caller's buffer.
 * performCommand does the same read with no buffer, so it only reports success or failure.
 */
#include "CatFlashCommand.h"

#include "CommandFormFields.h"

#include <FlashConfiguration.h>
#include <FlashParameter.h>
#include <FlashRunner.h>
#include <MessageHandler.h>

#include <QFile>
#include <QRegExp>

#include <limits>
#include <memory>

namespace {

using namespace CommandFormFields;

const QString kSource = QStringLiteral("source");
const QString kMode = QStringLiteral("mode");

} // namespace

// A byte array holds somewhat less than 2 GiB.
const qint64 CatFlashCommand::MAX_ASCII_SIZE = qint64(std::numeric_limits<int>::max()) - 4096;
// Hex output is two digits per byte, so the hex limit is half the ascii one. For example, a 1.5 GB
// file fits under the ascii limit but not the hex one.
const qint64 CatFlashCommand::MAX_HEX_SIZE = CatFlashCommand::MAX_ASCII_SIZE / 2;

CatFlashCommand::CatFlashCommand(ShellFlashCommandData* p_pkData, const QString& p_sSource, CatMode p_eMode)
    : ShellFlashCommand(p_pkData)
    , source(p_sSource)
    , mode(p_eMode)
{
}

CatFlashCommand::CatFlashCommand(const CatFlashCommand& other)
    : ShellFlashCommand(other)
    , source(other.source)
    , mode(other.mode)
{
}

CatFlashCommand::~CatFlashCommand() = default;

QString CatFlashCommand::getModeName(CatMode p_eMode)
{
    return p_eMode == Hex ? QStringLiteral("hex") : QStringLiteral("ascii");
}

FlashCommand* CatFlashCommand::createCatCommand(const FlashVersion& p_kVersion, const JsonObject& p_kEntry)
{
    // No time-out and one try, whatever the file says.
    JsonObject entry = p_kEntry;
    // Overridden on a copy, so the caller's entry is untouched. getTimeout also returns NO_TIMEOUT
    // whatever the data holds.
    entry.setValue(QStringLiteral("timeout"), NO_TIMEOUT);
    entry.setValue(QStringLiteral("retry"), 1ull);
    std::unique_ptr<ShellFlashCommandData> data(getShellCommandData(p_kVersion, entry, true));
    if (!data) {
        return nullptr;
    }
    // The shell data owns the common data until the command takes both.
    std::unique_ptr<FlashCommandData> commandData(data->commandData);
    QString text;
    // The source is read from the original entry. Any conversion failure, not only absence, is
    // reported as missing.
    if (p_kEntry.getString(kSource, text) != JsonObject::CONVERT_OK) {
        logProcess(LOG_ERROR, QStringLiteral("Missing source in Cat command"));
        return nullptr;
    }
    if (text.isEmpty()) {
        logProcess(LOG_ERROR, QStringLiteral("Empty source in Cat command"));
        return nullptr;
    }
    // The source must be exactly one reference, "${name}" or "${name,part}", with no brace or
    // comma inside either part. "${image}" and "${image,x}" pass; "a${image}" and "${a}${b}" fail.
    const QRegExp reference(QStringLiteral("^\\$\\{([^\\},]+)(?:,([^\\},]+))?\\}$"), Qt::CaseSensitive,
                            QRegExp::RegExp2);
    if (!reference.exactMatch(text)) {
        logProcess(LOG_ERROR, QStringLiteral("Invalid value for source in Cat command"));
        return nullptr;
    }
    CatMode catMode = Ascii;
    QVariant value;
    // A missing mode means ascii. A present mode must be exactly "ascii" or "hex", so "ASCII" or a
    // non-string value rejects the entry.
    if (p_kEntry.getValue(kMode, value) != JsonObject::CONVERT_MISSING) {
        const QString name = value.canConvert<QString>() ? value.toString() : QString();
        if (name == QLatin1String("ascii")) {
            catMode = Ascii;
        } else if (name == QLatin1String("hex")) {
            catMode = Hex;
        } else {
            logProcess(LOG_ERROR, QStringLiteral("Invalid `mode` value type in Cat command"));
            return nullptr;
        }
    }
    // The inner guard lets go first because the command takes the shell data, which owns the
    // common data. Freeing through both would delete it twice.
    commandData.release();
    return new CatFlashCommand(data.release(), text, catMode);
}

QString CatFlashCommand::getLogCommand(const SharedPointer<FlashRunner>& p_kRunner) const
{
    // Without a runner, the unresolved reference is shown, e.g. "cat ${image}".
    return QStringLiteral("cat ") + (p_kRunner ? replaceParameters(*p_kRunner, source) : source);
}

QString CatFlashCommand::getLogCommand(const FlashConfiguration& p_kConfig) const
{
    return QStringLiteral("cat ") + replaceParameters(p_kConfig, source);
}

FlashTypes::CommandType CatFlashCommand::getType() const
{
    return FlashTypes::Internal;
}

bool CatFlashCommand::isMandatory() const
{
    return true;
}

unsigned long long CatFlashCommand::getTimeout() const
{
    return NO_TIMEOUT;
}

FlashCommand::CommandParameterSet CatFlashCommand::getParameterKeys() const
{
    CommandParameterSet keys = FlashCommand::getParameterKeys();
    // addParameterKeys collects the keys referenced in the source text into the set.
    addParameterKeys(source, keys);
    return keys;
}

JsonObject CatFlashCommand::toJson() const
{
    JsonObject json = ShellFlashCommand::getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kSource, source);
    json.setValue(kMode, getModeName(mode));
    return json;
}

QString CatFlashCommand::getToolId() const
{
    return toolId();
}

QString CatFlashCommand::getToolParameters() const
{
    return QStringLiteral("cat ") + source;
}

QSharedPointer<FlashCommand> CatFlashCommand::clone() const
{
    return QSharedPointer<FlashCommand>(new CatFlashCommand(*this));
}

bool CatFlashCommand::isFlashOnlyCommand() const
{
    return false;
}

void CatFlashCommand::checkReferences(const FlashConfiguration& p_kConfig,
                                      const CommandParameterSet& p_kReferences,
                                      ParameterCheck& p_kCheck) const
{
    // Problems are counted before the base check. If it added any and the check stops at the first
    // problem, the source checks are skipped.
    const int before = p_kCheck.m_kProblems.size();
    FlashCommand::checkReferences(p_kConfig, p_kReferences, p_kCheck);
    if (p_kCheck.m_kProblems.size() > before && !p_kCheck.m_bEveryProblem) {
        return;
    }
    CommandParameterSet references;
    addParameterKeys(source, references);
    // Zero keys or several keys, e.g. a source with no ${...}, are reported as an invalid source.
    if (references.size() != 1) {
        p_kCheck.report(QStringLiteral("Invalid source field value"));
        return;
    }
    const QString& key = references.begin()->m_sKey;
    const QSharedPointer<FlashParameter> parameter = p_kConfig.getParameter(key);
    if (!parameter) {
        p_kCheck.report(QStringLiteral("Parameter ") + key + QStringLiteral(" does not exist"));
        return;
    }
    if (parameter->getType() != FlashParameter::File
        && parameter->getType() != FlashParameter::TemporaryFile) {
        p_kCheck.report(QStringLiteral("Parameter ") + key
                        + QStringLiteral(" must be a file or a temporary file"));
    }
}

int CatFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                    const SharedPointer<FlashDevice2>& p_kDevice,
                                    unsigned long long p_ullAttempt, QString& p_sMessage) const
{
    return performCommandWithOutputBuffer(p_kRunner, p_kDevice, p_ullAttempt, p_sMessage, nullptr);
}

int CatFlashCommand::performCommandWithOutputBuffer(const SharedPointer<FlashRunner>& p_kRunner,
                                                    const SharedPointer<FlashDevice2>&, unsigned long long,
                                                    QString& p_sMessage, QByteArray* p_pkOutput) const
{
    // A null runner cannot resolve the source, so the read fails before any file is touched.
    if (!p_kRunner) {
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    bool ok = false;
    const QString path = replaceParameters(*p_kRunner, source, &ok, &p_sMessage);
    if (!ok) {
        return PerformError;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        p_sMessage = QStringLiteral("Fail to open file '") + path + QLatin1Char('\'');
        return PerformError;
    }
    const qint64 size = file.size();
    // The size is checked before reading, so an oversized file is never loaded. The limit depends
    // on the mode, because hex doubles the output.
    if (size > (mode == Hex ? MAX_HEX_SIZE : MAX_ASCII_SIZE)) {
        p_sMessage = QStringLiteral("File '") + path + QStringLiteral("' is too large to read");
        return PerformError;
    }
    const QByteArray content = file.readAll();
    file.close();
    // A short read is reported with the same message as an open failure.
    if (content.size() != size) {
        p_sMessage = QStringLiteral("Fail to open file '") + path + QLatin1Char('\'');
        return PerformError;
    }
    QByteArray text;
    if (mode == Hex) {
        text = content.toHex();
    } else {
        // Ascii mode stops at the first NUL byte. For example, bytes "ab\0cd" give "ab", while hex
        // mode gives "6162006364".
        const int zero = content.indexOf('\0');
        text = zero < 0 ? content : content.left(zero);
    }
    // A null buffer, as passed by performCommand, still opens, size-checks and reads the file, but
    // the text is discarded.
    if (p_pkOutput != nullptr) {
        p_pkOutput->clear();
        p_pkOutput->append(text);
    }
    return PerformSuccess;
}

JsonObjectList CatFlashCommand::getJsonEditorInterfaceTemplate()
{
    // Starts from FlashCommand's template rather than ShellFlashCommand's. It then adds the hidden
    // tool field, a required source text box and the mode combo box.
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();
    fields.push_back(toolField(toolId()));
    JsonObject sourceField
        = field(kSource, QStringLiteral("text"), QStringLiteral("Source"), QString(QLatin1String("")));
    sourceField.setValue(QStringLiteral("required"), QStringLiteral("true"));
    fields.push_back(sourceField);
    JsonObject modeField
        = field(kMode, QStringLiteral("combobox"), QStringLiteral("Mode"), QStringLiteral("ascii"));
    QVariantMap allowed;
    allowed.insert(QStringLiteral("ascii"), QStringLiteral("ASCII"));
    // The keys are the names getModeName produces, so a stored mode selects its entry. The values
    // are the labels shown.
    allowed.insert(QStringLiteral("hex"), QStringLiteral("Hexa"));
    modeField.setValue(QStringLiteral("allowedValues"), allowed);
    fields.push_back(modeField);
    return fields;
}

JsonObjectList CatFlashCommand::getJsonEditorInterfaceImpl() const
{
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    // Fills the template's source and mode fields, matched by id, with this command's own values.
    setFieldValues(fields, { { kSource, source }, { kMode, getModeName(mode) } });
    return fields;
}
