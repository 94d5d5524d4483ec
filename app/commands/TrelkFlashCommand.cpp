/*
 * Describes one firmware (IFWI) download command, with an optional OS image, as eight stored
 * arguments in shell data. The factories check the mandatory values before building that data. At
 * run time deviceSpecificParameters puts the SoC serial, or "-1", in front, giving the nine device
 * arguments. With the on-demand flag, performCommandInternal drives the trelkdldrapi library
 * in-process and makes up to three tries. Otherwise the base class runs trelkburn, with a callback
 * adaptor registered in prepareShellProcess and freed in terminateShellProcess. Either way, every
 * message reaches logParser, which logs it and maps PROGRESS values onto a 0–200 scale.
 */
#include "TrelkFlashCommand.h"

#include "CommandFormFields.h"

#include "ShellProcess.h"

#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FlashDevice2.h>
#include <FlashRunner.h>
#include <MessageHandler.h>

#include <trelkdldrapi.h>

#include <QRegExp>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace CommandFormFields;

// Positions of the stored arguments.
enum StoredPosition
{
    // Follows the order of the list built in buildShellFlashCommandData, where each DnX file comes
    // before its image; toJson, getToolParameters and the editor read the stored list by these
    // positions.
    StoredIfwiDnx = 0,
    StoredIfwi = 1,
    StoredOsDnx = 2,
    StoredOs = 3,
    StoredGpFlag = 4,
    StoredXxrDnx = 5,
    StoredSoftFuse = 6,
    StoredWipe = 7,
    // Eight stored arguments; the device list adds the id in front and so has nine.
    StoredCount = 8
};

// Positions of the device argument list: the device id, then the stored
// arguments shifted by one.
enum DevicePosition
{
    // deviceSpecificParameters prepends the id, so each stored position moves up by one: the GP
    // flag, stored at 4, is read at 5.
    DeviceId = 0,
    DeviceIfwiDnx = 1,
    DeviceIfwi = 2,
    DeviceOsDnx = 3,
    DeviceOs = 4,
    DeviceGpFlag = 5,
    DeviceXxrDnx = 6,
    DeviceSoftFuse = 7,
    DeviceWipe = 8,
    // performCommandInternal refuses a device list of any other size as an invalid device
    // connection.
    DeviceCount = 9
};

const QString kTrelkburn = QStringLiteral("trelkburn");
const QString kNone = QStringLiteral("none");
// Chosen by deviceSpecificParameters when the solo flag is set or the serial cannot be used;
// downloadFwOs then picks the single-target call.
const QString kSoloDeviceId = QStringLiteral("-1");
// Put in front of the stored arguments by getDetails, so that the DevicePosition indices fit when
// no device is known.
const QString kUnknownSerial = QStringLiteral("unknown_serial");
const QString kDetailsIndent = QStringLiteral("\n        ");
// Stored in the shell data and returned by getTimeout: 180000 ms is three minutes.
const unsigned long long kTimeoutMs = 180000;
// The in-process run makes at most this many downloads: a first try and two retries.
const int kDownloadAttempts = 3;
// Handed unchanged to the library's setDetectionAttempts when a download object is set up.
const int kDetectionAttempts = 40;
// Slept before the second and third tries only, after the retry line has been logged.
const unsigned long long kRetryPauseMs = 1000;
// The progress of a run spans two halves: firmware, then OS.
const unsigned long long kProgressTotal = 200;
// Added to every PROGRESS value once "PASS" was parsed: progress 40 after PASS gives 140 of 200.
const unsigned long long kPassOffset = 100;

// Keys shared by the JSON factory, toJson, the editor template and the editor fill, so that a
// saved command reads back under the same names.
const QString kKeyIfwi = QStringLiteral("ifwi");
const QString kKeyIfwiDnx = QStringLiteral("ifwi_dnx");
const QString kKeyOs = QStringLiteral("os");
const QString kKeyOsDnx = QStringLiteral("os_dnx");
const QString kKeyGpFlag = QStringLiteral("gpflag");
const QString kKeyXxrDnx = QStringLiteral("xxr_dnx");
const QString kKeySoftFuse = QStringLiteral("soft_fuse");

// Why a download is refused: a value it cannot do without is empty.
const char kEmptyIfwi[] = "Empty IFWI value, the IFWI is mandatory for Trelk command";
const char kEmptyIfwiDnx[] = "Empty IFWI DnX value, the IFWI DnX is mandatory for Trelk command";
const char kEmptyGpFlag[] = "Empty gpflag value, the gpflag is mandatory for Trelk command";

// The runner property that records the unusable-serial warning of a run.
const char kSerialWarnedProperty[] = "vqTrelkUnusableSerialWarned";

// The status-line grammar of the library and of trelkburn.
const QRegExp kStatusLine(QStringLiteral("^TRELK-((?:[A-Z0-9a-z]|-)+)(?:--USBSN:([A-Z0-9a-z]*))?--(.*)"),
                          Qt::CaseInsensitive, QRegExp::RegExp2);

// A file value that names a file: neither empty nor the marker "none".
bool isSet(const QString& p_sValue)
{
    // The stored XXR DnX and soft fuse hold "none" when unset, while the OS values may be empty,
    // so both forms count as unset.
    return !p_sValue.isEmpty() && p_sValue != kNone;
}

// A SoC serial the library cannot address: empty, or holding "&" or "?".
bool isUnusableSerial(const QString& p_sSerial)
{
    return p_sSerial.isEmpty() || p_sSerial.contains(QLatin1Char('&'))
        || p_sSerial.contains(QLatin1Char('?'));
}

// Once per run: a device whose SoC serial cannot be used is flashed through
// the single-target interface, which takes whichever device it finds.
void warnUnusableSerial(const SharedPointer<FlashRunner>& p_kRunner,
                        const SharedPointer<FlashDevice2>& p_kDevice)
{
    // With the solo flag, every device goes through the single-target interface anyway, so the
    // warning is kept for devices that fall back to it on their own.
    if (!p_kRunner || !p_kDevice || FMConst::USE_TRELK_SOLO) {
        return;
    }
    const QString serial = p_kDevice->getSocSerial();
    // The first device with an unusable serial sets the property; later devices on the same runner
    // return here without logging.
    if (!isUnusableSerial(serial) || p_kRunner->property(kSerialWarnedProperty).toBool()) {
        return;
    }
    p_kRunner->setProperty(kSerialWarnedProperty, true);
    p_kRunner->logMessage(Logger::WARNING,
                          QStringLiteral("No usable SoC serial '") + serial + QStringLiteral("' on port ")
                              + p_kDevice->getPort().toString()
                              + QStringLiteral(": any device in download mode may be flashed"));
}

// The status callback registered with the library: hands the message to the
// adaptor's method, as the output-line callback does. The library is a C
// library that may call it on the download's thread or on one of its own: it
// only logs and sets the progress, and nothing it throws (memory running out
// while a line is logged) may cross the library's frames, so that is dropped
// here. A cancel does not reach a download under way: the run looks at it
// once the download has returned.
void charArrayToQString(const char* p_pcMessage, void* p_pvClientData)
{
    try {
        // The client data is the CallbackData given to setStatusCallback; a null adaptor, command
        // or method drops the message.
        auto* data = static_cast<TrelkFlashCommand::CallbackData*>(p_pvClientData);
        if (data == nullptr || data->command == nullptr || data->method == nullptr) {
            return;
        }
        // A null message becomes an empty text, which logParser drops after trimming.
        const QString text = QString::fromLatin1(p_pcMessage != nullptr ? p_pcMessage : "");
        (data->command->*(data->method))(text, *data);
    } catch (...) {
    }
}

QString exceptionText(const std::exception& p_kException)
{
    // Every library failure text takes this prefix, whether it came from a download, a set-up
    // call, the release or the version query.
    return QStringLiteral("Trelk API threw an exception: ") + QString::fromLatin1(p_kException.what());
}

// The text of what a call of the library threw, or an empty text when it
// returned.
QString thrownBy(const std::function<void()>& p_fCall)
{
    // Taking any call as a std::function lets the release and the version query share one catch
    // for std::exception and one for anything else.
    try {
        p_fCall();
    } catch (const std::exception& exception) {
        return exceptionText(exception);
    } catch (...) {
        return exceptionText(std::runtime_error("unknown exception"));
    }
    return QString();
}

// Releases the download object, when there is one, and forgets it. The
// library's release may throw as its other calls may: it is called here, in
// the callers' error handling, never from a destructor (where a throw would
// end the program). The text of what it threw, or an empty text.
QString releaseDownloader(trelkdldrapi*& p_pkDownloader)
{
    // The caller's pointer is cleared before the release is called, so it is null afterwards even
    // when the release throws, and a second call releases nothing.
    trelkdldrapi* const object = p_pkDownloader;
    p_pkDownloader = nullptr;
    return object != nullptr ? thrownBy([object] { trelkdldrapi_dealloc(object); }) : QString();
}

// One download on the device argument list; false after a failure, with
// the library's last error in p_sErrorText. A run cancelled before the
// download begins starts none: false, with p_bBegun false.
bool downloadFwOs(FlashRunner& p_kRunner, trelkdldrapi& p_kDownloader, const QStringList& p_kList,
                  QString& p_sErrorText, bool& p_bBegun)
{
    // An unset soft fuse ("none" or empty) reaches the library as an empty text; the log line
    // below still tells which case applied.
    QString softFuse = p_kList.at(DeviceSoftFuse);
    const bool fuseSet = isSet(softFuse);
    if (!fuseSet) {
        softFuse = QString(QLatin1String(""));
    }
    // Uses the same rule as deviceSpecificParameters, which stored "-1" in the id slot when the
    // serial was unusable or the solo flag is set.
    const bool solo = p_kList.at(DeviceId) == kSoloDeviceId || FMConst::USE_TRELK_SOLO;
    // The texts live through the call.
    const QByteArray ifwiDnx = p_kList.at(DeviceIfwiDnx).toLocal8Bit();
    const QByteArray ifwi = p_kList.at(DeviceIfwi).toLocal8Bit();
    const QByteArray osDnx = p_kList.at(DeviceOsDnx).toLocal8Bit();
    const QByteArray os = p_kList.at(DeviceOs).toLocal8Bit();
    const QByteArray gpFlag = p_kList.at(DeviceGpFlag).toLocal8Bit();
    const QByteArray fuse = softFuse.toLocal8Bit();

    // The step's log lines come only if the step begins; a false result means the run was
    // cancelled, and the caller stops retrying on a false p_bBegun.
    p_bBegun = p_kRunner.beginStep([&] {
        p_kRunner.logMessage(Logger::INFO,
                             fuseSet ? QStringLiteral("Trelk Soft Fuse (file: ") + softFuse + QLatin1Char(')')
                                     : QStringLiteral("Trelk Soft Fuse not set"));
        p_kRunner.logMessage(Logger::INFO,
                             solo ? QStringLiteral("Using Trelk Solo interface (new API)")
                                  : QStringLiteral("Using Trelk MT interface (new API)"));
    });
    if (!p_bBegun) {
        return false;
    }
    bool success = false;
    // Only std::exception is caught here; anything else thrown by a download goes on to the
    // catch-all in performCommandInternal, which ends the run.
    try {
        if (solo) {
            success = p_kDownloader.downloadSolo(ifwiDnx.constData(), ifwi.constData(), osDnx.constData(),
                                                 os.constData(), gpFlag.constData(), fuse.constData());
        } else {
            // On the multi-target path, the SoC serial in the id slot selects the target device.
            const QByteArray serial = p_kList.at(DeviceId).toLocal8Bit();
            success = p_kDownloader.downloadMultiTarget(ifwiDnx.constData(), ifwi.constData(),
                                                        osDnx.constData(), os.constData(), gpFlag.constData(),
                                                        serial.constData(), fuse.constData());
        }
    } catch (const std::exception& exception) {
        // A library that throws fails the attempt as a false result does.
        p_kRunner.logMessage(Logger::ERROR, exceptionText(exception));
        success = false;
    }
    if (!success) {
        // Zero-initialised, so the code and the text are defined even for fields the library
        // leaves untouched.
        trelkdldrapi_error error = {};
        p_kDownloader.getLastError(&error);
        // Forces a terminator in the last byte, so fromLatin1 stops inside the array even when the
        // library filled it completely.
        error.text[sizeof(error.text) - 1] = '\0';
        // With code 5 and text "timeout\n" the result is "Trelk API exited with error code 5
        // (timeout)". After the last failed try, this text is what the run reports.
        p_sErrorText = QStringLiteral("Trelk API exited with error code ") + QString::number(error.code)
            + QStringLiteral(" (") + QString::fromLatin1(error.text).trimmed() + QLatin1Char(')');
    }
    return success;
}

} // namespace

const QString TrelkFlashCommand::DEFAULT_DESCRIPTION
    = QStringLiteral("Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***");

// ---- Construction ----

TrelkFlashCommand::TrelkFlashCommand(const QString& p_sIfwi, const QString& p_sIfwiDnx, const QString& p_sOs,
                                     const QString& p_sOsDnx, const QString& p_sGpFlag,
                                     const QString& p_sXxrDnx, const QString& p_sSoftFuse, bool p_bWipeIfwi)
    : ShellFlashCommand(buildShellFlashCommandData(p_sIfwi, p_sIfwiDnx, p_sOs, p_sOsDnx, p_sGpFlag, p_sXxrDnx,
                                                   p_sSoftFuse, p_bWipeIfwi))
{
    // Only the fixed constructor sets the description; the data constructor gets its description
    // from the entry's common data, which createTrelkCommand fills with the default when it is
    // absent.
    setDescription(DEFAULT_DESCRIPTION);
}

TrelkFlashCommand::TrelkFlashCommand(ShellFlashCommandData* p_pkData)
    : ShellFlashCommand(p_pkData)
{
}

// clone relies on this member-wise copy.
TrelkFlashCommand::TrelkFlashCommand(const TrelkFlashCommand& other) = default;

TrelkFlashCommand::~TrelkFlashCommand() = default;

ShellFlashCommand::ShellFlashCommandData* TrelkFlashCommand::buildShellFlashCommandData(
    const QString& p_sIfwi, const QString& p_sIfwiDnx, const QString& p_sOs, const QString& p_sOsDnx,
    const QString& p_sGpFlag, const QString& p_sXxrDnx, const QString& p_sSoftFuse, bool p_bWipeIfwi)
{
    // XXR DnX and soft fuse become "none" when unset, while OS and OS DnX are kept as given,
    // possibly empty. The wipe flag becomes "1" or "0", and the run compares it with "0".
    const QStringList args = { p_sIfwiDnx,
                               p_sIfwi,
                               p_sOsDnx,
                               p_sOs,
                               p_sGpFlag,
                               isSet(p_sXxrDnx) ? p_sXxrDnx : kNone,
                               isSet(p_sSoftFuse) ? p_sSoftFuse : kNone,
                               p_bWipeIfwi ? QStringLiteral("1") : QStringLiteral("0") };
    // No common data, the program "trelkburn", the 180000 ms timeout, one try, and mandatory, as
    // getTimeout and isMandatory return it.
    return new ShellFlashCommandData(nullptr, kTrelkburn, args, kTimeoutMs, 1, QString(), true);
}

FlashCommand* TrelkFlashCommand::constructTrelkCommand(const QString& p_sIfwi, const QString& p_sIfwiDnx,
                                                       const QString& p_sOs, const QString& p_sOsDnx,
                                                       const QString& p_sGpFlag, const QString& p_sXxrDnx,
                                                       const QString& p_sSoftFuse, bool p_bWipeIfwi)
{
    // The values a command object must give are the values a legacy file
    // must give: a download without them cannot be written as a command
    // object that reads back.
    const struct
    {
        // References to the parameters, valid only for this call.
        const QString& value;
        const char* emptyMessage;
    } mandatory[] = { { p_sIfwi, kEmptyIfwi }, { p_sIfwiDnx, kEmptyIfwiDnx }, { p_sGpFlag, kEmptyGpFlag } };
    // Checked in the order IFWI, IFWI DnX, GP flag; the first empty one logs its message and ends
    // the call. With both IFWI and GP flag empty, only the IFWI message is logged. A value of
    // "none" is not empty and passes.
    for (const auto& value : mandatory) {
        if (value.value.isEmpty()) {
            logProcess(LOG_ERROR, QString::fromLatin1(value.emptyMessage));
            return nullptr;
        }
    }
    // The new command is owned by the caller.
    return new TrelkFlashCommand(p_sIfwi, p_sIfwiDnx, p_sOs, p_sOsDnx, p_sGpFlag, p_sXxrDnx, p_sSoftFuse,
                                 p_bWipeIfwi);
}

FlashCommand* TrelkFlashCommand::createTrelkCommand(const FlashVersion& p_kVersion,
                                                    const JsonObject& p_kEntry)
{
    // A copy, so the default description can be added without touching the caller's entry; the
    // file keys below are still read from p_kEntry.
    JsonObject entry = p_kEntry;
    // A missing description, or one that is not a string, gets the default.
    if (entry.hasString(QStringLiteral("description")) != JsonObject::CONVERT_OK) {
        entry.setValue(QStringLiteral("description"), DEFAULT_DESCRIPTION);
    }
    // Held by a unique_ptr so every early return frees it; ownership moves into the shell data
    // below.
    std::unique_ptr<FlashCommandData> commandData(getCommandData(p_kVersion, entry));
    if (!commandData) {
        return nullptr;
    }

    // Reads one key; a mandatory key must be present and not empty, an
    // optional one may be absent (empty then).
    const auto read = [&p_kEntry](const QString& p_sKey, bool p_bMandatory, const char* p_pcEmptyMessage,
                                  QString& p_sOut) {
        // A key that is present but not a string fails even when it is optional.
        switch (p_kEntry.getString(p_sKey, p_sOut)) {
        case JsonObject::CONVERT_OK:
            if (p_bMandatory && p_sOut.isEmpty()) {
                logProcess(LOG_ERROR, QString::fromLatin1(p_pcEmptyMessage));
                return false;
            }
            return true;
        case JsonObject::CONVERT_MISSING:
            // An absent optional key reads as empty; buildShellFlashCommandData turns an empty XXR
            // DnX or soft fuse into "none" and keeps an empty OS as it is.
            p_sOut = QString(QLatin1String(""));
            return !p_bMandatory;
        case JsonObject::CONVERT_FAILED:
            break;
        }
        return false;
    };
    QString ifwi;
    QString ifwiDnx;
    QString os;
    QString osDnx;
    QString gpFlag;
    QString xxrDnx;
    QString softFuse;
    // Reads stop at the first failing key, in the order IFWI, IFWI DnX, OS, OS DnX, GP flag, XXR
    // DnX, soft fuse, so at most one empty-value message is logged.
    if (!read(kKeyIfwi, true, kEmptyIfwi, ifwi) || !read(kKeyIfwiDnx, true, kEmptyIfwiDnx, ifwiDnx)
        || !read(kKeyOs, false, nullptr, os) || !read(kKeyOsDnx, false, nullptr, osDnx)
        || !read(kKeyGpFlag, true, kEmptyGpFlag, gpFlag) || !read(kKeyXxrDnx, false, nullptr, xxrDnx)
        || !read(kKeySoftFuse, false, nullptr, softFuse)) {
        return nullptr;
    }
    ShellFlashCommandData* data
        = buildShellFlashCommandData(ifwi, ifwiDnx, os, osDnx, gpFlag, xxrDnx, softFuse, false);
    // The shell data takes ownership of the common data from here on.
    data->commandData = commandData.release();
    return new TrelkFlashCommand(data);
}

// ---- Texts and forms ----

QString TrelkFlashCommand::getDetails(const FlashConfiguration& p_kConfig) const
{
    QStringList elements;
    // Each argument is expanded against the configuration; the placeholder serial in front lets
    // the DevicePosition indices apply.
    for (const QString& argument : QStringList(kUnknownSerial) + getShellData().args) {
        elements << replaceParameters(p_kConfig, argument);
    }
    QString text = QStringLiteral("Trelk Downloader:");
    const auto line = [&text](const QString& p_sLine) { text += kDetailsIndent + p_sLine; };
    line(QStringLiteral("IFWI: ") + elements.at(DeviceIfwi));
    line(QStringLiteral("IFWI DnX: ") + elements.at(DeviceIfwiDnx));
    // IFWI, IFWI DnX and the GP flag are always listed; the optional files only when they name a
    // file.
    if (isSet(elements.at(DeviceOs))) {
        line(QStringLiteral("OS: ") + elements.at(DeviceOs));
    }
    if (isSet(elements.at(DeviceOsDnx))) {
        line(QStringLiteral("OS DnX: ") + elements.at(DeviceOsDnx));
    }
    if (isSet(elements.at(DeviceXxrDnx))) {
        line(QStringLiteral("XXR DnX: ") + elements.at(DeviceXxrDnx));
    }
    if (isSet(elements.at(DeviceSoftFuse))) {
        line(QStringLiteral("Soft Fuse: ") + elements.at(DeviceSoftFuse));
    }
    // Shows the settings flag, which deviceSpecificParameters will put in place of the stored one,
    // next to the stored file, and logs a warning each time the details are built.
    if (FMConst::FORCE_GP_FLAG) {
        const QString userFlag = FMConst::USER_GP_FLAG;
        line(QStringLiteral("GP Flag settings (will be used): ") + userFlag);
        line(QStringLiteral("GP Flag file (for information): ") + elements.at(DeviceGpFlag));
        logProcess(LOG_WARNING,
                   QStringLiteral("GP Flag override option is activated in settings, the value ") + userFlag
                       + QStringLiteral(" will be used"));
    } else {
        line(QStringLiteral("GP Flag: ") + elements.at(DeviceGpFlag));
    }
    return text;
}

FlashTypes::CommandType TrelkFlashCommand::getType() const
{
    // Reported as a firmware command whether or not an OS image is given.
    return FlashTypes::Ifwi;
}

bool TrelkFlashCommand::isMandatory() const
{
    // True for commands from buildShellFlashCommandData; the data constructor returns whatever its
    // data holds.
    return getShellData().mandatory;
}

unsigned long long TrelkFlashCommand::getTimeout() const
{
    // 180000 ms for commands from buildShellFlashCommandData.
    return getShellData().timeout;
}

JsonObject TrelkFlashCommand::toJson() const
{
    const QStringList& args = getShellData().args;
    // OS and OS DnX are always written, even when empty. XXR DnX and soft fuse are written only
    // when set, so "none" never reaches the file, and createTrelkCommand reads their absence back
    // as "none".
    JsonObject json = FlashCommand::getJsonBase();
    json.setValue(QStringLiteral("tool"), toolId());
    json.setValue(kKeyIfwi, args.at(StoredIfwi));
    json.setValue(kKeyIfwiDnx, args.at(StoredIfwiDnx));
    json.setValue(kKeyOs, args.at(StoredOs));
    json.setValue(kKeyOsDnx, args.at(StoredOsDnx));
    json.setValue(kKeyGpFlag, args.at(StoredGpFlag));
    if (isSet(args.at(StoredXxrDnx))) {
        json.setValue(kKeyXxrDnx, args.at(StoredXxrDnx));
    }
    if (isSet(args.at(StoredSoftFuse))) {
        json.setValue(kKeySoftFuse, args.at(StoredSoftFuse));
    }
    return json;
}

// The same fixed id, "trelkDownloader", for every instance.
QString TrelkFlashCommand::getToolId() const
{
    return toolId();
}

QString TrelkFlashCommand::getToolParameters() const
{
    // Joins labelled, quoted values with " ; ", such as: IFWI: "a.bin" ; IFWI DNX: "d.bin" ;
    // GPFlag: "g.bin". Optional files appear only when set.
    const QStringList& args = getShellData().args;
    QStringList entries;
    const auto entry = [&entries](const char* p_pcLabel, const QString& p_sValue) {
        entries << QString::fromLatin1(p_pcLabel) + QLatin1Char('"') + p_sValue + QLatin1Char('"');
    };
    entry("IFWI: ", args.at(StoredIfwi));
    entry("IFWI DNX: ", args.at(StoredIfwiDnx));
    if (isSet(args.at(StoredOsDnx))) {
        entry("OS DNX: ", args.at(StoredOsDnx));
    }
    if (isSet(args.at(StoredOs))) {
        entry("OS: ", args.at(StoredOs));
    }
    entry("GPFlag: ", args.at(StoredGpFlag));
    if (isSet(args.at(StoredXxrDnx))) {
        entry("XXR DNX: ", args.at(StoredXxrDnx));
    }
    if (isSet(args.at(StoredSoftFuse))) {
        entry("Soft fuse: ", args.at(StoredSoftFuse));
    }
    return entries.join(QStringLiteral(" ; "));
}

QSharedPointer<FlashCommand> TrelkFlashCommand::clone() const
{
    // A copy through the copy constructor, owned by the returned shared pointer.
    return QSharedPointer<FlashCommand>(new TrelkFlashCommand(*this));
}

JsonObjectList TrelkFlashCommand::getJsonEditorInterfaceTemplate()
{
    // The base fields come first, then the tool field, then one text field per file. IFWI, IFWI
    // DnX and GP flag are required, as in the factory, and the GP flag field starts with the
    // settings value.
    JsonObjectList fields = FlashCommand::getJsonEditorInterfaceTemplate();

    fields.push_back(toolField(toolId()));

    const auto text
        = [&fields](const QString& p_sId, const char* p_pcLabel, const QString& p_sValue, bool p_bRequired) {
              JsonObject field;
              field.setValue(QStringLiteral("id"), p_sId);
              field.setValue(QStringLiteral("type"), QStringLiteral("text"));
              field.setValue(QStringLiteral("label"), QString::fromLatin1(p_pcLabel));
              field.setValue(QStringLiteral("value"), p_sValue);
              field.setValue(QStringLiteral("required"),
                             p_bRequired ? QStringLiteral("true") : QStringLiteral("false"));
              fields.push_back(field);
          };
    const QString empty(QLatin1String(""));
    text(kKeyIfwi, "IFWI", empty, true);
    text(kKeyIfwiDnx, "IFWI DnX", empty, true);
    text(kKeyOs, "OS", empty, false);
    text(kKeyOsDnx, "OS DnX", empty, false);
    text(kKeyXxrDnx, "XXR DnX", empty, false);
    text(kKeySoftFuse, "Soft fuse", empty, false);
    text(kKeyGpFlag, "GP Flag", FMConst::USER_GP_FLAG, true);
    return fields;
}

JsonObjectList TrelkFlashCommand::getJsonEditorInterfaceImpl() const
{
    const QStringList& args = getShellData().args;
    // Starts from the template and overwrites each field's value with the stored argument of the
    // same key. A field without a string id, such as a base field, is left untouched.
    JsonObjectList fields = getJsonEditorInterfaceTemplate();
    const QString value = QStringLiteral("value");
    for (JsonObject& field : fields) {
        QString id;
        if (field.getString(QStringLiteral("id"), id) != JsonObject::CONVERT_OK) {
            continue;
        }
        if (id == kKeyIfwi) {
            field.setValue(value, args.at(StoredIfwi));
        } else if (id == kKeyIfwiDnx) {
            field.setValue(value, args.at(StoredIfwiDnx));
        } else if (id == kKeyOs) {
            field.setValue(value, args.at(StoredOs));
        } else if (id == kKeyOsDnx) {
            field.setValue(value, args.at(StoredOsDnx));
        } else if (id == kKeyGpFlag) {
            field.setValue(value, args.at(StoredGpFlag));
        } else if (id == kKeyXxrDnx && isSet(args.at(StoredXxrDnx))) {
            field.setValue(value, args.at(StoredXxrDnx));
        } else if (id == kKeySoftFuse && isSet(args.at(StoredSoftFuse))) {
            field.setValue(value, args.at(StoredSoftFuse));
        }
    }
    return fields;
}

bool TrelkFlashCommand::isFlashOnlyCommand() const
{
    // Always true for this command.
    return true;
}

// ---- Device arguments ----

bool TrelkFlashCommand::deviceSpecificParameters(const SharedPointer<FlashDevice2>& p_kDevice,
                                                 QStringList& p_kArguments) const
{
    // Without a device, performCommandInternal reports "Invalid device connection".
    if (!p_kDevice) {
        return false;
    }
    QString deviceId = p_kDevice->getSocSerial();
    // A serial such as "AB&12", an empty serial, or the solo flag gives "-1", which selects the
    // single-target download.
    if (FMConst::USE_TRELK_SOLO || isUnusableSerial(deviceId)) {
        deviceId = kSoloDeviceId;
    }
    // Prepending shifts every stored argument to its DevicePosition.
    p_kArguments.prepend(deviceId);
    // The size check guards the index; the settings flag replaces the stored GP flag only when the
    // two differ.
    if (FMConst::FORCE_GP_FLAG && p_kArguments.size() > DeviceGpFlag) {
        const QString userFlag = FMConst::USER_GP_FLAG;
        if (p_kArguments.at(DeviceGpFlag) != userFlag) {
            p_kArguments[DeviceGpFlag] = userFlag;
        }
    }
    return true;
}

// ---- Front end ----

QString TrelkFlashCommand::getAbsoluteProgramPath(const SharedPointer<FlashRunner>& p_kRunner,
                                                  const QString&) const
{
    // No program path while the on-demand flag is set, since performCommand then never takes the
    // shell route.
    if (FMConst::ON_DEMAND_FLASH) {
        return QString();
    }
    // The tool id argument is ignored; the path is always looked up under trelkburn's id.
    return ShellFlashCommand::getAbsoluteProgramPath(p_kRunner, ExternalToolManager::TRELKBURN_TOOL_ID);
}

bool TrelkFlashCommand::prepareShellProcess(const SharedPointer<FlashRunner>& p_kRunner,
                                            const SharedPointer<FlashDevice2>& p_kDevice,
                                            ShellProcess* p_pkProcess, const QStringList&, QString&) const
{
    // One adaptor per process, owned through the process's client data until terminateShellProcess
    // deletes it; the two calls must come in pairs, or the adaptor is never freed.
    warnUnusableSerial(p_kRunner, p_kDevice);
    auto* data = new CallbackData(this, &TrelkFlashCommand::logParser, p_kRunner);
    p_pkProcess->registerLogCallback(&CallbackData::passThrought, data);
    return true;
}

bool TrelkFlashCommand::terminateShellProcess(const SharedPointer<FlashRunner>&,
                                              const SharedPointer<FlashDevice2>&, ShellProcess* p_pkProcess,
                                              QString&) const
{
    // The adaptor is deleted through the pointer the process still holds, then the callback is
    // removed.
    delete static_cast<CallbackData*>(p_pkProcess->getLogClientData());
    p_pkProcess->unregisterLogCallback();
    return true;
}

// ---- Runs ----

int TrelkFlashCommand::performCommand(const SharedPointer<FlashRunner>& p_kRunner,
                                      const SharedPointer<FlashDevice2>& p_kDevice,
                                      unsigned long long p_ullAttempt, QString& p_sErrorText) const
{
    // The on-demand flag is read on every run, so the path can change between runs.
    if (FMConst::ON_DEMAND_FLASH) {
        return performCommandInternal(p_kRunner, p_kDevice, p_ullAttempt, p_sErrorText);
    }
    return ShellFlashCommand::performCommand(p_kRunner, p_kDevice, p_ullAttempt, p_sErrorText);
}

int TrelkFlashCommand::performCommandInternal(const SharedPointer<FlashRunner>& p_kRunner,
                                              const SharedPointer<FlashDevice2>& p_kDevice,
                                              unsigned long long p_ullAttempt, QString& p_sErrorText) const
{
    if (!p_kRunner) {
        // A null runner returns an error without setting p_sErrorText.
        logProcess(LOG_TRACE, QStringLiteral("Invalid runner pointer"));
        return PerformError;
    }
    FlashRunner& runner = *p_kRunner;
    // The run makes its own tries, so any attempt number other than 1 fails: attempt 2 gives
    // "Invalid retry number (2)".
    if (p_ullAttempt != 1) {
        p_sErrorText
            = QStringLiteral("Invalid retry number (") + QString::number(p_ullAttempt) + QLatin1Char(')');
        return defaultFailure();
    }

    QStringList list;
    // Each stored argument is expanded through the runner; the first that fails ends the run, with
    // replaceParameters' text in p_sErrorText.
    for (const QString& argument : getShellData().args) {
        bool ok = false;
        const QString expanded = replaceParameters(runner, argument, &ok, &p_sErrorText);
        if (!ok) {
            return PerformError;
        }
        list << expanded;
    }
    // Also catches an expanded list that does not give exactly nine device arguments.
    if (!deviceSpecificParameters(p_kDevice, list) || list.size() != DeviceCount) {
        p_sErrorText = QStringLiteral("Invalid device connection");
        return defaultFailure();
    }
    warnUnusableSerial(p_kRunner, p_kDevice);

    // Only "0" keeps the IFWI; any other value turns on the wipe.
    const bool keepIfwi = list.at(DeviceWipe) == QLatin1String("0");
    runner.logMessage(Logger::DEBUG, QStringLiteral("Flash ifwi with GPFlag ") + list.at(DeviceGpFlag));

    // One adaptor for the whole run: the progress offset carries over from
    // one attempt to the next. Declared first, it outlives the download object.
    CallbackData data(this, &TrelkFlashCommand::logParser, p_kRunner);
    // Null until allocated, so the release after the try block releases nothing when allocation
    // threw or returned null.
    trelkdldrapi* downloader = nullptr;
    bool success = false;
    QString failure;
    try {
        // Allocated inside the try block, so a throwing allocation fails the run like any other
        // set-up call.
        downloader = trelkdldrapi_alloc();
        if (downloader == nullptr) {
            p_sErrorText = QStringLiteral("Failed to allocate Trelk downloader");
            return defaultFailure();
        }
        downloader->setDetectionAttempts(kDetectionAttempts);
        // The integer is passed to the library as given.
        downloader->setIntegerOption(1);
        // The adaptor on this frame outlives the download object, which is released before the
        // function returns.
        downloader->setStatusCallback(&charArrayToQString, &data);
        downloader->setWipeIfwi(!keepIfwi);
        runner.logMessage(Logger::INFO,
                          keepIfwi ? QStringLiteral("Disabling Trelk wipe out IFWI option")
                                   : QStringLiteral("Enabling Trelk wipe out IFWI option"));
        const QString miscDnx = list.at(DeviceXxrDnx);
        if (isSet(miscDnx)) {
            runner.logMessage(Logger::INFO, QStringLiteral("Enabling Trelk Misc DnX ") + miscDnx);
            const QByteArray file = miscDnx.toLocal8Bit();
            // The file bytes are valid only inside this block, while the call runs.
            downloader->setMiscDnx(true, file.constData());
        } else {
            runner.logMessage(Logger::INFO, QStringLiteral("Disabling Trelk Misc DnX"));
            downloader->setMiscDnx(false, "");
        }

        // The first try starts at once; each later one first begins a step that logs the retry
        // line, then pauses. If the step cannot begin, the loop ends.
        for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
            // A run cut meanwhile tries no more: neither the retry's line nor
            // its download comes once the cancel has.
            if (attempt > 1) {
                const bool retrying = runner.beginStep([&] {
                    if (list.at(DeviceId) == kSoloDeviceId || FMConst::USE_TRELK_SOLO) {
                        runner.logMessage(Logger::WARNING, QStringLiteral("Retry IFW Flashing"));
                    } else {
                        runner.logMessage(Logger::WARNING,
                                          QStringLiteral("Retry IFW Flashing - Serial: ")
                                              + list.at(DeviceId));
                    }
                });
                if (!retrying) {
                    break;
                }
                runner.sleep(kRetryPauseMs);
            }
            bool begun = false;
            // A success ends the loop. A download that never began means a cancel, so the loop
            // stops without retrying. Any other failure goes on to the next try, and p_sErrorText
            // keeps the last try's text.
            if (downloadFwOs(runner, *downloader, list, p_sErrorText, begun)) {
                success = true;
                break;
            }
            if (!begun) {
                break;
            }
        }
    } catch (const std::exception& exception) {
        // A set-up call or the last-error record threw: the run fails.
        failure = exceptionText(exception);
        success = false;
    } catch (...) {
        failure = exceptionText(std::runtime_error("unknown exception"));
        success = false;
    }
    // Set only by the catches above, so it is logged once.
    if (!failure.isEmpty()) {
        runner.logMessage(Logger::ERROR, failure);
    }
    // Released on every road; what the release throws is logged, and the
    // run keeps its outcome.
    const QString released = releaseDownloader(downloader);
    if (!released.isEmpty()) {
        runner.logMessage(Logger::ERROR, released);
    }
    // A success stands even when the release logged an error.
    if (success) {
        return PerformSuccess;
    }
    // A cancel ends the command as cancelled, as it ends a command's tool,
    // whether it came before a try, during the pause or during a download:
    // a download under way is not cut, the command looks at the cancel once
    // it has returned.
    return runner.isCancelled() ? PerformCancelled : defaultFailure();
}

// ---- Status lines ----

void TrelkFlashCommand::logParser(const QString& p_sLine, CallbackData& p_kData) const
{
    // Lines are trimmed first; empty lines, and lines arriving when the adaptor has no runner, are
    // dropped.
    const QString line = p_sLine.trimmed();
    if (line.isEmpty() || !p_kData.runner) {
        return;
    }
    FlashRunner& runner = *p_kData.runner;
    QRegExp expression = kStatusLine;
    // A line that does not match from its first character is logged at INFO as it came.
    if (expression.indexIn(line) != 0) {
        ShellProcess::logLine(runner, Logger::INFO, line);
        return;
    }
    const QString kind = expression.cap(1);
    const QString message = expression.cap(3).trimmed();
    if (kind == QLatin1String("LOG")) {
        ShellProcess::logLine(runner, Logger::DEBUG, line);
    } else if (kind == QLatin1String("PROGRESS")) {
        ShellProcess::logLine(runner, Logger::DEBUG, line);
        bool ok = false;
        // A message that is not a base-10 number is still logged but leaves the progress as it
        // was; before PASS, 60 gives 60 of 200.
        const unsigned long long progress = message.toULongLong(&ok, 10);
        if (ok) {
            runner.setCommandProgression(p_kData.extra + progress, kProgressTotal);
        }
    } else if (kind == QLatin1String("STATUS")) {
        // Only the exact success text logs at INFO; any other error code logs as a warning.
        if (message.startsWith(QLatin1String("Error Code:"))) {
            ShellProcess::logLine(
                runner, message == QLatin1String("Error Code: 0 - Success") ? Logger::INFO : Logger::WARNING,
                line);
        } else if (message == QLatin1String("PASS")) {
            // The first PASS moves the offset to 100 and shows 100 of 200; a repeated PASS changes
            // nothing. The PASS line itself is not logged.
            if (p_kData.extra != kPassOffset) {
                p_kData.extra = kPassOffset;
                runner.setCommandProgression(kPassOffset, kProgressTotal);
            }
        } else {
            ShellProcess::logLine(runner, Logger::INFO, line);
        }
    } else {
        // Other kinds log at DEBUG, except lines holding "BATI", which log as warnings.
        ShellProcess::logLine(runner, line.contains(QLatin1String("BATI")) ? Logger::WARNING : Logger::DEBUG,
                              line);
    }
}

// ---- Version ----

QString TrelkFlashCommand::toolVersion()
{
    // Stays "unknown" when allocation returns null or any call throws.
    QString version = QStringLiteral("unknown");
    trelkdldrapi* downloader = nullptr;
    // The version text is copied into a QString before the object is released.
    const QString failure = thrownBy([&] {
        downloader = trelkdldrapi_alloc();
        if (downloader != nullptr) {
            const std::string text = downloader->getLibraryVersion();
            version = QString::fromLatin1(text.data(), int(text.size()));
        }
    });
    // The release runs while this list is built, after the query; each non-empty text, from the
    // query or from the release, is logged.
    for (const QString& thrown : { failure, releaseDownloader(downloader) }) {
        if (!thrown.isEmpty()) {
            logProcess(LOG_ERROR, thrown);
        }
    }
    return version;
}
