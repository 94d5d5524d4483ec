// The legacy XML reader on sound files, its command lines and edge cases,
// the order in which the entry points try XML and JSON, and XML that would
// exhaust the document classes.
#include "FMConst.h"
#include "FlashParameterValue.h"
#include "FlashVersion.h"
#include "XmlReaderTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace flashfiletest;

namespace {

typedef QSharedPointer<FlashFileManager> ManagerPtr;

// The folder of the valid fixtures: the reader names it in its DEBUG parsed line and resolves file
// names against it.
QString validDir()
{
    return QFileInfo(flashFixture("valid/v1.0-fastboot.xml")).absolutePath();
}

// Expected file values are absolute paths in the platform's native separators.
QString nativeValid(const QString& relative)
{
    return QDir::toNativeSeparators(validDir() + QLatin1Char('/') + relative);
}

// std::map iterates in key order, so comparing with a literal list also checks the order.
QStringList keys(const std::map<QString, QSharedPointer<FlashParameter>>& parameters)
{
    QStringList result;
    for (const auto& entry : parameters) {
        result << entry.first;
    }
    return result;
}

// An unreadable fixture gives an empty array; some callers assert it is not empty before using it.
QByteArray readFixture(const QString& relative)
{
    QFile file(flashFixture(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fastboot document with one command element made of these children.
QByteArray fastbootWithCommand(const QByteArray& children)
{
    // A fastboot root with a single command element, so each case yields exactly one command at
    // index 0.
    return "<flashfile><id>fastboot</id><command>" + children + "</command></flashfile>";
}

// A QBuffer that records the positions it is sent back to.
class SeekRecordingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // Records every call, including the test's own positioning seek, which is why the tests clear
    // m_seeks after their setup.
    bool seek(qint64 position) override
    {
        m_seeks.push_back(position);
        return QBuffer::seek(position);
    }
    std::vector<qint64> m_seeks;
};

// A device that is a stream: it cannot go back.
class StreamDevice : public QIODevice
{
public:
    explicit StreamDevice(const QByteArray& data)
        : m_data(data)
    {
    }
    // Reporting sequential tells readers the device cannot seek back; bytesAvailable adds
    // QIODevice's buffered bytes to the unread part of m_data.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    // Copies what fits and advances the offset; once m_data is used up it returns 0.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_offset);
        memcpy(data, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    // Writing is refused with -1.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

TEST(XmlFlashFileReaderTest, FastbootFileLoadsItsModel)
{
    RegisteredXmlKinds kinds;
    MessageLogRecorder log;
    const QString path = flashFixture("valid/v1.0-fastboot.xml");
    const ManagerPtr manager = FlashFileManager::loadFromFile(path, true);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    EXPECT_EQ(manager->getPath(), path);
    // One DEBUG line names the file's folder, and a sound file logs nothing at ERROR or WARNING
    // level.
    EXPECT_EQ(log.count(LOG_DEBUG, "XML Flash file parsed (" + validDir() + ")"), 1);
    EXPECT_EQ(log.countContaining(LOG_ERROR, ""), 0);
    EXPECT_EQ(log.countContaining(LOG_WARNING, ""), 0);

    // The type lower-cased makes the key; of two files of a type the first
    // stays, and "\" separates folders.
    EXPECT_EQ(keys(manager->getParametersList()), (QStringList { "kboot_file", "system_file" }));
    const QSharedPointer<FlashParameter> kboot = manager->getParameter("kboot_file");
    EXPECT_EQ(kboot->getType(), FlashParameter::File);
    EXPECT_EQ(kboot->getName(), "images\\boot-user.img");
    // The single option is reached by its empty id.
    ASSERT_FALSE(kboot->getValue("").isNull());
    // The single option's id is the empty text, as in a JSON file, not null.
    EXPECT_FALSE(kboot->getValue()->getValueId().isNull());
    EXPECT_EQ(kboot->getValue()->getValue(), nativeValid("images/boot-user.img"));
    // The description keeps the name as written, backslash included, while the value is the
    // resolved native path.
    EXPECT_EQ(kboot->getValue()->getDescription(), "images\\boot-user.img");
    EXPECT_EQ(manager->getParameter("system_file")->getValue()->getValue(), nativeValid("images/modem.img"));

    // One default configuration with the empty key.
    ASSERT_EQ(manager->getConfigurationsList().size(), 1u);
    const QSharedPointer<FlashConfiguration> configuration = manager->getConfiguration("");
    ASSERT_FALSE(configuration.isNull());
    EXPECT_EQ(manager->getDefaultConfiguration(), configuration);
    EXPECT_EQ(configuration->getName(), "Default");
    EXPECT_EQ(configuration->getDescription(), "Default configuration");
    EXPECT_EQ(configuration->getBrief(), "Default configuration");
    EXPECT_TRUE(configuration->getRawDocumentation().isEmpty());
    EXPECT_FALSE(configuration->isHiddenToEndUser());
    // The start state Pos follows from the id word fastboot, as in the id-word table below.
    EXPECT_EQ(configuration->getStartState(), Pos);
    // Enabled: a command whose group the file does not attach still runs.
    EXPECT_EQ(configuration->getUnknownGroupBehavior(), FlashConfiguration::Enabled);
    EXPECT_TRUE(configuration->getParameterValues().empty());
    EXPECT_EQ(keys(configuration->getParameters()), (QStringList { "kboot_file", "system_file" }));
    EXPECT_EQ(configuration->getFlashFileManager(), manager);

    // Two command lines, run by the configuration.
    ASSERT_EQ(manager->getCommandList().size(), 2u);
    EXPECT_EQ(slotTexts(*configuration), (QStringList { "flash boot ${kboot_file}", "reboot" }));
    const QSharedPointer<EntryCommand> flash = commandAs<EntryCommand>(*manager, 0);
    const QSharedPointer<EntryCommand> reboot = commandAs<EntryCommand>(*manager, 1);
    ASSERT_FALSE(flash.isNull());
    ASSERT_FALSE(reboot.isNull());
    // Each command line becomes an entry map for the registry. The first word is the tool and the
    // rest the args; timeout and retry are unsigned 64-bit numbers; mandatory is the text true or
    // false.
    EXPECT_EQ(flash->entryMap(),
              (QVariantMap { { "tool", "fastboot" },
                             { "args", "flash boot ${kboot_file}" },
                             { "timeout", 200000ULL },
                             { "retry", 1ULL },
                             { "mandatory", "true" } }));
    EXPECT_EQ(reboot->entryMap().value("args"), "reboot");
    EXPECT_EQ(reboot->entryMap().value("timeout"), 60000ULL);
    EXPECT_TRUE(manager->getGroups().empty());
    EXPECT_TRUE(manager->getPlatforms().isEmpty());

    // The file declares ISO-8859-1. A property without a value is skipped,
    // and a later property of a name replaces an earlier one.
    EXPECT_EQ(manager->getBuildProperties(),
              (QVariantMap { { "model", QString::fromUtf8("Mod\xc3\xa8le") }, { "build", "2" } }));
}

TEST(XmlFlashFileReaderTest, BlankphoneFileWithFruVariants)
{
    RegisteredXmlKinds kinds;
    MessageLogRecorder log;
    const ManagerPtr manager
        = FlashFileManager::loadFromFile(flashFixture("valid/v1.0-blankphone-fru.xml"), true);
    ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
    EXPECT_EQ(log.count(LOG_DEBUG, "XML Flash file parsed (" + validDir() + ")"), 1);
    EXPECT_EQ(log.countContaining(LOG_WARNING, ""), 0);

    EXPECT_EQ(keys(manager->getParametersList()),
              (QStringList { "fru_value", "fw_dnx_file", "ifwi_file", "kboot_file", "os_dnx_file",
                             "softfuse_file", "xxr_dnx_file" }));
    // The FRU variants make a string parameter fru_value with one option per variant, each with
    // its value and description.
    const QSharedPointer<FlashParameter> fru = manager->getParameter("fru_value");
    EXPECT_EQ(fru->getType(), FlashParameter::String);
    EXPECT_EQ(fru->getName(), "FRU");
    ASSERT_EQ(fru->getValues().size(), 2u);
    EXPECT_EQ(fru->getValue("FRU_1")->getValue(), "1");
    EXPECT_EQ(fru->getValue("FRU_1")->getDescription(), "x");
    EXPECT_EQ(fru->getValue("FRU_2")->getValue(), "2");
    EXPECT_EQ(fru->getValue("FRU_2")->getDescription(), "y");

    // Each variant becomes a configuration keyed by its option id that selects that option through
    // its parameter values; the first variant's configuration is the default.
    ASSERT_EQ(manager->getConfigurationsList().size(), 2u);
    const QSharedPointer<FlashConfiguration> first = manager->getConfiguration("FRU_1");
    const QSharedPointer<FlashConfiguration> second = manager->getConfiguration("FRU_2");
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(manager->getDefaultConfiguration(), first);
    EXPECT_EQ(first->getName(), "A");
    EXPECT_EQ(first->getDescription(), "x");
    EXPECT_EQ(first->getBrief(), "x");
    EXPECT_EQ(second->getName(), "B");
    EXPECT_EQ(second->getBrief(), "y");
    // DnxFw follows from the blankphone id word.
    EXPECT_EQ(first->getStartState(), DnxFw);
    EXPECT_EQ(first->getParameterValues(), (std::map<QString, QString> { { "fru_value", "FRU_1" } }));
    EXPECT_EQ(second->getParameterValues(), (std::map<QString, QString> { { "fru_value", "FRU_2" } }));
    EXPECT_EQ(first->getParameters().size(), 7u);

    // The download, the wait for the provisioning OS, then the command lines,
    // in every configuration.
    const QStringList expectedSlots {
        "download", "wait", "", "", "", "shell ${fru_value}", "push ${ifwi_file} /data"
    };
    EXPECT_EQ(slotTexts(*first), expectedSlots);
    EXPECT_EQ(slotTexts(*second), expectedSlots);
    // Both configurations list the same seven commands in the same slots.
    ASSERT_EQ(manager->getCommandList().size(), 7u);
    const QSharedPointer<FixtureDownloadCommand> download = commandAs<FixtureDownloadCommand>(*manager, 0);
    ASSERT_FALSE(download.isNull());
    // Seven image slots in a fixed order: each file image is a reference to its parameter,
    // expanded at run time, and the fifth slot holds a literal the reader puts there.
    EXPECT_EQ(download->images(),
              (QStringList { "${ifwi_file}", "${fw_dnx_file}", "${kboot_file}", "${os_dnx_file}",
                             "0x80000045", "${xxr_dnx_file}", "${softfuse_file}" }));
    EXPECT_FALSE(download->wipe());
    const QSharedPointer<FixtureWaitCommand> wait = commandAs<FixtureWaitCommand>(*manager, 1);
    ASSERT_FALSE(wait.isNull());
    // The wait targets Pos; its limit follows FMConst::OS_NO_ENUM, as the constructor test shows
    // with 30 giving 30000.
    EXPECT_EQ(wait->state(), Pos);
    EXPECT_EQ(wait->timeoutMs(), 180000ULL);

    // A sleep carries its length as duration and has no timeout key.
    const QVariantMap sleepLong = commandAs<EntryCommand>(*manager, 2)->entryMap();
    EXPECT_EQ(sleepLong.value("duration"), 5000ULL);
    EXPECT_FALSE(sleepLong.contains("timeout"));
    EXPECT_EQ(commandAs<EntryCommand>(*manager, 3)->entryMap().value("duration"), 200000ULL);
    // A popup gets type info and a description key, which is empty when the element gives none.
    const QVariantMap popup = commandAs<EntryCommand>(*manager, 4)->entryMap();
    EXPECT_EQ(popup,
              (QVariantMap { { "tool", "popup" },
                             { "args", "" },
                             { "type", "info" },
                             { "timeout", 200000ULL },
                             { "retry", 1ULL },
                             { "mandatory", "true" },
                             { "description", "Plug the cable" } }));
    EXPECT_EQ(commandAs<EntryCommand>(*manager, 5)->entryMap(),
              (QVariantMap { { "tool", "adb" },
                             { "args", "shell ${fru_value}" },
                             { "timeout", 200000ULL },
                             { "retry", 3ULL },
                             { "mandatory", "true" },
                             { "description", "Read the FRU" } }));
    // A mandatory value read as false is stored as "false", and a command without a description
    // element has no description key.
    const QVariantMap push = commandAs<EntryCommand>(*manager, 6)->entryMap();
    EXPECT_EQ(push.value("mandatory"), "false");
    EXPECT_FALSE(push.contains("description"));
    EXPECT_EQ(manager->getBuildProperties(), (QVariantMap { { "build", "blank-1" } }));
}

// Without command elements a download file holds the download alone, built
// without the images the file does not name; the missing bootloaders are
// warned about.
TEST(XmlFlashFileReaderTest, DownloadFileWithoutCommandsHoldsOnlyTheDownload)
{
    RegisteredXmlKinds kinds;
    const QByteArray system = readFixture("valid/v1.0-system-minimal.xml");
    ASSERT_FALSE(system.isEmpty());
    for (const char* kind : { "system", "blankphone" }) {
        SCOPED_TRACE(kind);
        QByteArray text = system;
        // Rewriting the id lets one fixture serve both download kinds.
        text.replace("<id>system</id>", QByteArray("<id>") + kind + "</id>");
        MessageLogRecorder log;
        const ManagerPtr manager = FlashFileManager::loadFromMemory(validDir(), text, true);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        // Each missing bootloader image is warned about once, and the file still loads.
        EXPECT_EQ(log.count(LOG_WARNING, "Bootloader file not specified in flash file (\"kboot\" key)"), 1);
        EXPECT_EQ(log.count(LOG_WARNING, "Bootloader DnX file not specified in flash file (\"os_dnx\" key)"),
                  1);
        ASSERT_EQ(manager->getCommandList().size(), 1u);
        const QSharedPointer<FixtureDownloadCommand> download
            = commandAs<FixtureDownloadCommand>(*manager, 0);
        ASSERT_FALSE(download.isNull());
        // Images the file does not name become empty strings, so the remaining images keep their
        // slot positions.
        EXPECT_EQ(download->images(),
                  (QStringList { "${ifwi_file}", "${fw_dnx_file}", "", "", "0x80000045", "", "" }));
        EXPECT_EQ(slotTexts(*manager->getDefaultConfiguration()), QStringList { "download" });
        EXPECT_EQ(manager->getDefaultConfiguration()->getStartState(), DnxFw);
    }
}

TEST(XmlFlashFileReaderTest, IdWordsGiveTheStartStateAndVersionsAreMatchedExactly)
{
    RegisteredXmlKinds kinds;
    const QByteArray files = "<file TYPE='IFWI'><name>images/modem.img</name></file>"
                             "<file TYPE='FW_DNX'><name>images/boot-user.img</name></file>";
    const struct
    {
        const char* word;
        DeviceState state;
    } words[] = {
        { "system", DnxFw }, { "blankphone", DnxFw }, { "fastboot_dnx", DnxOs },
        { "fastboot", Pos }, { "ota", Mos },          { "adb", Mos },
    };
    for (const auto& word : words) {
        SCOPED_TRACE(word.word);
        // Two file elements and the id are the whole document, so only the id word can change the
        // start state.
        const QByteArray text = QByteArray("<flashfile><id>") + word.word + "</id>" + files + "</flashfile>";
        const ManagerPtr manager = FlashFileManager::loadFromMemory(validDir(), text, true);
        ASSERT_FALSE(manager.isNull());
        EXPECT_EQ(manager->getDefaultConfiguration()->getStartState(), word.state);
    }

    const struct
    {
        const char* attribute;
        bool read;
    } versions[] = { { "", true },
                     { " version='1'", true },
                     { " version='1.0'", true },
                     { " version='1.00'", false },
                     { " version='1.0 '", false },
                     { " version=''", false } };
    // The version attribute is matched as text: absent, 1 and 1.0 load, while 1.00, a trailing
    // space or an empty value are refused with one ERROR line each.
    for (const auto& version : versions) {
        SCOPED_TRACE(version.attribute);
        MessageLogRecorder log;
        const QByteArray text
            = QByteArray("<flashfile") + version.attribute + "><id>fastboot</id></flashfile>";
        EXPECT_EQ(FlashFileManager::loadFromMemory(validDir(), text, true).isNull(), !version.read);
        EXPECT_EQ(log.countContaining(LOG_ERROR, "Not supported XML flash file version "),
                  version.read ? 0 : 1);
    }
}

TEST(XmlFlashFileReaderTest, CommandLineEdgeCases)
{
    RegisteredXmlKinds kinds;
    // Each case builds one command and checks one key of its entry. sleep stores its timeout as
    // duration, 200000 when none is given, and gets no timeout key. mandatory maps 2 to true and
    // 00 to false, so it is read as a number. timeout accepts the full unsigned 64-bit range. Only
    // popup gets description and type keys.
    const struct
    {
        const char* children;
        const char* key; // of the entry handed to the registry
        QVariant value; // invalid: the key is absent
    } cases[] = {
        { "<string>sleep</string><timeout>5000</timeout>", "duration", 5000ULL },
        { "<string>sleep</string>", "duration", 200000ULL },
        { "<string>sleep</string>", "timeout", QVariant() },
        { "<string>fastboot reboot</string><timeout>18446744073709551615</timeout>", "timeout",
          18446744073709551615ULL },
        { "<string>fastboot reboot</string><mandatory>2</mandatory>", "mandatory", "true" },
        { "<string>fastboot reboot</string><mandatory>00</mandatory>", "mandatory", "false" },
        { "<string>fastboot reboot</string><retry>0</retry>", "retry", 0ULL },
        { "<string>popup</string>", "description", "" },
        { "<string>popup</string><description>Plug the cable</description>", "description",
          "Plug the cable" },
        { "<string>popup</string>", "type", "info" },
        { "<string>fastboot reboot</string>", "description", QVariant() },
        { "<string>fastboot reboot</string>", "type", QVariant() },
        { "<string>fastboot</string>", "args", "" },
        { "<string>adb shell $fru_value</string>", "args", "shell ${fru_value}" },
        { "<string>adb push ${ifwi_file} /data</string>", "args", "push ${ifwi_file} /data" },
        { "<string>adb push $IFWI_FILE $Fru_Value</string>", "args", "push ${IFWI_FILE} ${Fru_Value}" },
        { "<string>adb push $kboot_file/x $other</string>", "args", "push ${kboot_file}/x $other" },
        { "<string>\n  fastboot  flash  boot  </string>", "args", "flash  boot  " },
    };
    // In args, $fru_value, $kboot_file, $IFWI_FILE and $Fru_Value become ${...} references in any
    // letter case, although this document declares no files, while $other stays as written.
    // Existing ${} references are kept, and leading white space and the tool word are dropped
    // while inner spacing stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        MessageLogRecorder log;
        const ManagerPtr manager
            = FlashFileManager::loadFromMemory(validDir(), fastbootWithCommand(c.children), false);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        const QSharedPointer<EntryCommand> command = commandAs<EntryCommand>(*manager, 0);
        ASSERT_FALSE(command.isNull());
        const QVariantMap entry = command->entryMap();
        // An invalid QVariant in the case means the key must be absent; otherwise the key must be
        // present with exactly that value.
        EXPECT_EQ(entry.contains(QString::fromLatin1(c.key)), c.value.isValid());
        if (c.value.isValid()) {
            EXPECT_EQ(entry.value(QString::fromLatin1(c.key)), c.value);
        }
    }
}

// The reader's own commands exist only once the command kinds handed their
// constructors over.
TEST(XmlFlashFileReaderTest, DownloadFileNeedsTheHandedOverConstructors)
{
    // RegisteredXmlKinds(false) registers the kinds without handing the reader its command
    // constructors, so the blankphone file fails at the first command it cannot build.
    const QByteArray blankphone = readFixture("valid/v1.0-blankphone-fru.xml");
    {
        SCOPED_TRACE("none handed over");
        RegisteredXmlKinds kinds(false);
        MessageLogRecorder log;
        EXPECT_TRUE(FlashFileManager::loadFromMemory(validDir(), blankphone, false).isNull());
        // The failure names the missing tool at ERROR and adds one DEBUG context line.
        EXPECT_EQ(log.count(LOG_ERROR, "Tool trelkDownloader not found or invalid tool configuration"), 1);
        EXPECT_EQ(log.count(LOG_DEBUG, "In context:"), 1);
    }
    {
        SCOPED_TRACE("the download only");
        RegisteredXmlKinds kinds(false);
        // Handing over only the download constructor moves the failure to the wait command.
        FlashFileManager::setTrelkCommandConstructor(&FixtureDownloadCommand::construct);
        MessageLogRecorder log;
        EXPECT_TRUE(FlashFileManager::loadFromMemory(validDir(), blankphone, false).isNull());
        EXPECT_EQ(log.count(LOG_ERROR, "Tool waitForDevice not found or invalid tool configuration"), 1);
        // A file without command lines needs no wait.
        EXPECT_FALSE(
            FlashFileManager::loadFromMemory(validDir(), readFixture("valid/v1.0-system-minimal.xml"), false)
                .isNull());
    }
    {
        SCOPED_TRACE("the wait follows the enumeration time-out in force");
        RegisteredXmlKinds kinds;
        // OS_NO_ENUM is global, so it is restored right after the load, before any assertion can
        // leave the scope.
        const int saved = FMConst::OS_NO_ENUM;
        FMConst::OS_NO_ENUM = 30;
        const ManagerPtr manager = FlashFileManager::loadFromMemory(validDir(), blankphone, false);
        FMConst::OS_NO_ENUM = saved;
        ASSERT_FALSE(manager.isNull());
        const QSharedPointer<FixtureWaitCommand> wait = commandAs<FixtureWaitCommand>(*manager, 1);
        ASSERT_FALSE(wait.isNull());
        // 30 becomes 30000 ms, and the setting had been restored before this check, so the limit
        // is taken when the file is loaded.
        EXPECT_EQ(wait->timeoutMs(), 30000ULL);
    }
}

// A device is tried as XML first: JSON is read again from the position of
// entry, and an XML document is the XML reader's whatever it answers.
// Memory is tried as JSON first; both formats load from it.
TEST(XmlFlashFileReaderTest, DeviceTriesXmlFirstAndMemoryJsonFirst)
{
    // Both JSON and XML kinds are registered, so either reader can accept what it is given.
    RegisteredKinds jsonKinds;
    RegisteredXmlKinds kinds;
    const QByteArray prefix = "not part of the flash file\n";
    const QByteArray json = readFixture("valid/v3.0-platforms-and-variable.json");
    const QByteArray xml = readFixture("valid/v1.0-blankphone-fru.xml");
    const QByteArray refused = readFixture("refusals/xml-id-missing.xml");
    ASSERT_FALSE(json.isEmpty());
    {
        SCOPED_TRACE("JSON from a device");
        QByteArray data = prefix + json;
        // The prefix keeps the position of entry away from zero, so the recorded seek shows the
        // loader returns to where it started, not to the start of the buffer.
        SeekRecordingBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(buffer.seek(prefix.size()));
        // Clears the setup seek so that only the loader's seeks remain.
        buffer.m_seeks.clear();
        MessageLogRecorder log;
        const ManagerPtr manager = FlashFileManager::loadFromDevice(validDir(), buffer, true);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        EXPECT_EQ(log.countContaining(LOG_DEBUG, "Json Flash file parsed"), 1);
        // The XML attempt read the device; JSON went back to the position of entry.
        EXPECT_EQ(buffer.m_seeks, std::vector<qint64> { prefix.size() });
    }
    {
        SCOPED_TRACE("XML from a device");
        QByteArray data = prefix + xml;
        SeekRecordingBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(buffer.seek(prefix.size()));
        buffer.m_seeks.clear();
        MessageLogRecorder log;
        const ManagerPtr manager = FlashFileManager::loadFromDevice(validDir(), buffer, true);
        ASSERT_FALSE(manager.isNull()) << log.dump().toStdString();
        EXPECT_EQ(log.count(LOG_DEBUG, "XML Flash file parsed (" + validDir() + ")"), 1);
        // An XML document needs no seek back, and a manager loaded from a device has no path.
        EXPECT_TRUE(buffer.m_seeks.empty());
        EXPECT_TRUE(manager->getPath().isEmpty());
    }
    {
        SCOPED_TRACE("a refused XML document from a device and from memory: no JSON attempt follows");
        QByteArray data = refused;
        SeekRecordingBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        MessageLogRecorder log;
        EXPECT_TRUE(FlashFileManager::loadFromDevice(validDir(), buffer, true).isNull());
        EXPECT_TRUE(FlashFileManager::loadFromMemory(validDir(), refused, true).isNull());
        // Once the XML reader takes a document its refusal is final: the error appears once per
        // load, and the generic not-recognized error never appears.
        EXPECT_EQ(log.count(LOG_ERROR, "No 'id' tag"), 2);
        EXPECT_EQ(log.count(LOG_ERROR, "Flash file format not recognized"), 0);
        EXPECT_TRUE(buffer.m_seeks.empty());
    }
    {
        SCOPED_TRACE("a device that cannot go back");
        // A sequential device cannot be rewound after the XML attempt, yet the JSON still loads
        // from it.
        StreamDevice stream(json);
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
        EXPECT_FALSE(FlashFileManager::loadFromDevice(validDir(), stream, true).isNull());
    }
    {
        SCOPED_TRACE("memory");
        MessageLogRecorder log;
        EXPECT_FALSE(FlashFileManager::loadFromMemory(validDir(), json, true).isNull());
        EXPECT_FALSE(FlashFileManager::loadFromMemory(validDir(), xml, true).isNull());
        EXPECT_EQ(log.countContaining(LOG_DEBUG, "Json Flash file parsed"), 1);
        EXPECT_EQ(log.countContaining(LOG_DEBUG, "XML Flash file parsed"), 1);
    }
}

// XML the document classes cannot hold: no crash, a null result and the one
// DEBUG line, from a file and from memory.
TEST(XmlFlashFileReaderTest, DeepOrEntityExpandingXmlIsNotRecognized)
{
    RegisteredXmlKinds kinds;
    // Builds depth levels of elements, the root included, with no id, so a document that parsed
    // would be refused with No 'id' tag.
    const auto nested = [](int depth) {
        // Without an id: a document that got through would be refused with
        // the whole root element dumped.
        QByteArray text = "<flashfile>";
        for (int i = 1; i < depth; ++i) {
            text += "<a>";
        }
        for (int i = 1; i < depth; ++i) {
            text += "</a>";
        }
        return text + "</flashfile>";
    };
    // Ten entity levels, each made of ten references to the one below, so full expansion of &l9;
    // would repeat l0's text ten to the ninth power times.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE flashfile [\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        bomb += "<!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            bomb += "&l" + QByteArray::number(level - 1) + ";";
        }
        bomb += "\">\n";
    }
    bomb += "]>\n<flashfile><id>fastboot</id><buildproperties><property name=\"p\" value=\"&l9;\"/>"
            "</buildproperties></flashfile>\n";

    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = { { "nested 100,000 deep", nested(100000) },
                  { "nested 513 deep", nested(513) },
                  { "entity bomb", bomb } };
    // Each case loads once from a file and once from memory, so exactly two ERROR lines are
    // expected, both the generic not-recognized message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same path; Truncate drops a longer earlier content.
        const QString path = temporary.filePath("flash.xml");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(c.text), c.text.size());
        }
        MessageLogRecorder log;
        EXPECT_TRUE(FlashFileManager::loadFromFile(path, true).isNull());
        EXPECT_TRUE(FlashFileManager::loadFromMemory(temporary.path(), c.text, true).isNull());
        EXPECT_EQ(log.count(LOG_ERROR, "Flash file format not recognized"), 2) << log.dump().toStdString();
        EXPECT_EQ(log.countContaining(LOG_ERROR, ""), 2);
    }
    // 512 levels are still XML, for the XML reader to refuse.
    MessageLogRecorder log;
    // 512 levels still parse while 513 do not, which places the depth limit exactly between them.
    EXPECT_TRUE(FlashFileManager::loadFromMemory(temporary.path(), nested(512), true).isNull());
    EXPECT_EQ(log.count(LOG_ERROR, "No 'id' tag"), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "Flash file format not recognized"), 0);
}

// The XML reader shares only read-only tables and the handed-over
// constructors: several threads load at once.
TEST(XmlFlashFileReaderTest, ConcurrentLoadsOfTheSameFile)
{
    RegisteredXmlKinds kinds;
    const QString path = flashFixture("valid/v1.0-blankphone-fru.xml");
    std::atomic<int> loaded { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads each load twenty times; every one of the 160 loads must give the full
        // model of seven commands and two configurations.
        threads.emplace_back([&]() {
            for (int i = 0; i < 20; ++i) {
                const ManagerPtr manager = FlashFileManager::loadFromFile(path, true);
                if (manager && manager->getCommandList().size() == 7u
                    && manager->getConfigurationsList().size() == 2u) {
                    ++loaded;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(loaded.load(), 160);
}

} // namespace
