// The application controller in-process over one simulated phone: what init()
// builds and logs, the device manager's filter level, the user vendor id of
// the Android filters, the application log file, the Android tools check,
// terminate() and the destructor.

#include "Vorteq.h"
#include "../sim/SimDevices.h"
#include "FlashManagerApplication.h"

#include <AdbDeviceFilter.h>
#include <AndroidVendorTable.h>
#include <CommandRegistration.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <DownloadItem.h>
#include <DownloadManager.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FlashDevice2.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <JLinkDeviceFilter.h>
#include <JTagDeviceFilter.h>
#include <MessageHandler.h>
#include <PasswordManager.h>
#include <SocDeviceFilter.h>
#include <ToolConst.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// The serial the simulation gives its one phone in SetUp; the detection check in the first test
// looks for a flash device that carries it.
const QString kSerial = QStringLiteral("SIMPHONE01");

// One recorded message: its level and text only, since the recorder drops the middle argument of
// newLog.
struct LogLine
{
    LOGLEVEL level;
    QString text;
};

// The process's threads, as the kernel lists them.
int threadCount()
{
    // Linux gives each thread a directory under /proc/self/task; NoDotAndDotDot keeps "." and ".."
    // out, so the count is the number of threads.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A joined thread of the toolkit has ended its work but may still be leaving
// the kernel's list for a moment.
bool threadsEndWithin(int count)
{
    // Exact equality: a leftover thread keeps this false until waitUntil gives up, and so does a
    // count that has dropped below the one taken before the controller existed.
    return vqtest::waitUntil([count] { return threadCount() == count; });
}

// Comma-joined names from each thread's comm file, printed when a thread check fails to show which
// threads are still there. A thread that ends between the listing and the read gives an empty
// name, because readAll on a file that did not open returns nothing.
QString threadNames()
{
    QStringList names;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
        comm.open(QIODevice::ReadOnly);
        names << QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
    return names.join(QLatin1Char(','));
}

// The pieces init() relies on, each as a program makes it: the simulation in
// the environment, the external-tool registry, the application object with
// its identity properties and the message log, whose every line is recorded.
// The settings init() reads are put back afterwards.
class VorteqTest : public ::testing::Test
{
protected:
    // The simulation's environment is exported before anything can start a tool. FlashUtils
    // reaches adb and fastboot through the global m_pkManager, so the registry must point at the
    // simulated binaries before init() runs. The application log stays off unless a test turns it
    // on, so runs do not write under the home folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.isValid());
        ASSERT_TRUE(m_sim.add(kSerial, QStringLiteral("device")));
        m_sim.exportEnvironment();

        m_registry = new ExternalToolManager(vqtest::binDir());
        m_registry->setTool(QStringLiteral("adb"), vqtest::SimDevices::adbPath());
        m_registry->setTool(QStringLiteral("fastboot"), vqtest::SimDevices::fastbootPath());
        FlashUtils::m_pkManager = m_registry;

        FMConst::applicationLogEnabled_ = false;
    }

    // The controller goes first, while the application object and the message log still exist. The
    // log file is cleared before the handler is released. The global registry pointer is nulled
    // before the registry is deleted. The FMConst statics get back the values the fixture captured
    // at construction.
    void TearDown() override
    {
        m_controller.reset();
        if (m_app) {
            MessageHandler::instance()->setLogFile(QString());
            MessageHandler::releaseInstance();
            m_app.reset();
        }
        FlashUtils::m_pkManager = nullptr;
        delete m_registry;
        FMConst::applicationLogEnabled_ = m_savedLogEnabled;
        FMConst::applicationLogFileNamePattern_ = m_savedLogPattern;
        FMConst::logDirectory_ = m_savedLogDirectory;
        FMConst::FASTBOOT_VENDOR_ID = m_savedVendorId;
        FMConst::bLatin1ComparisonForFastbootEnabled = m_savedLatin1;
    }

    // The application object with these arguments after the program path,
    // then the message log and its recorder. The console driver of the
    // command-line run gets a flash file and a serial no attached phone has,
    // so it waits for devices without flashing.
    void startApplication(const std::vector<std::string>& arguments = {})
    {
        // The strings live in m_arguments and argv points into them. The pointers are taken only
        // after the last insert, because growing the vector could move short strings' buffers.
        // With no extra arguments argc is 5: program, -f, path, --os-sn and the serial.
        m_arguments = { "vorteqlitecli" };
        m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
        m_arguments.insert(m_arguments.end(),
                           { "-f", vqtest::fixture(QStringLiteral("startup/cli/states.json")).toStdString(),
                             "--os-sn", "NO-SUCH-PHONE" });
        m_argv.clear();
        for (std::string& argument : m_arguments) {
            m_argv.push_back(&argument[0]);
        }
        m_argv.push_back(nullptr);
        m_argc = int(m_arguments.size());
        m_app = std::make_unique<FlashManagerApplication>(m_argc, m_argv.data(), true);
        CommandRegistration::initFactories();
        m_app->setProperty("APP_FULL_VERSION", QStringLiteral("5.3.4.1"));
        m_app->setProperty("APP_ARCH", QStringLiteral("x64"));
        m_app->setProperty("APP_BUILD_TIME", QStringLiteral("Thursday October 15th 2015, 13:55:27 UTC"));

        // With a direct connection the recorder runs on whichever thread logs, including the flash
        // manager's and the scanner's threads, hence the mutex. Using the handler as the context
        // ties the connection's life to it.
        QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, QString, QString text) {
                std::lock_guard<std::mutex> locker(m_linesMutex);
                m_lines.push_back({ level, text });
            },
            Qt::DirectConnection);
    }

    // A started controller in the command-line run.
    Vorteq& initController(const std::vector<std::string>& arguments = {})
    {
        // The second argument false selects the command-line run. The result is stored, not
        // asserted, because the parameterised cases expect non-zero codes such as 11 or 18.
        startApplication(arguments);
        m_controller = std::make_unique<Vorteq>();
        m_initResult = m_controller->init(m_app.get(), false);
        return *m_controller;
    }

    // Returns a copy taken under the lock, so callers can iterate while other threads keep
    // appending.
    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> locker(m_linesMutex);
        return m_lines;
    }

    // Each line becomes its level number, a space and its text; tests print this as a failure
    // message.
    QString allText() const
    {
        QStringList texts;
        for (const LogLine& line : lines()) {
            texts << QString::number(line.level) + QLatin1Char(' ') + line.text;
        }
        return texts.join(QLatin1Char('\n'));
    }

    // The recorded texts that equal `text` (or begin with it, with prefix).
    int count(const QString& text, bool prefix = false) const
    {
        // Exact match by default; for example count("Using ") matches only a line whose whole text
        // is "Using ".
        int found = 0;
        for (const LogLine& line : lines()) {
            if (prefix ? line.text.startsWith(text) : line.text == text) {
                ++found;
            }
        }
        return found;
    }

    // The position of the first recorded line that begins with `start`; -1
    // when none does.
    int position(const QString& start) const
    {
        // An index in recording order, so comparing two positions checks which line was logged
        // first.
        const std::vector<LogLine> all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].text.startsWith(start)) {
                return int(i);
            }
        }
        return -1;
    }

    // The returned pointer is to m_found, which the next find overwrites, so it is good only until
    // then. It is null when no line matches, and callers that dereference it rely on an earlier
    // check or assertion.
    const LogLine* find(const QString& start) const
    {
        const int at = position(start);
        if (at < 0) {
            return nullptr;
        }
        m_found = lines()[size_t(at)];
        return &m_found;
    }

    // Null unless the device manager holds exactly one scanner.
    DeviceScanner* onlyScanner() const
    {
        const std::set<DeviceScanner*>& scanners = m_controller->getDeviceManager()->getScanners();
        return scanners.size() == 1 ? *scanners.begin() : nullptr;
    }

    // dynamic_cast returns the first filter whose dynamic type is T or derives from it. The
    // scanner from onlyScanner() is used as given, so this needs exactly one scanner.
    template <class T> T* filter() const
    {
        for (DeviceFilter* each : onlyScanner()->getFilters()) {
            if (auto* found = dynamic_cast<T*>(each)) {
                return found;
            }
        }
        return nullptr;
    }

    vqtest::SimDevices m_sim;
    ExternalToolManager* m_registry = nullptr;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    int m_argc = 0;
    std::unique_ptr<FlashManagerApplication> m_app;
    std::unique_ptr<Vorteq> m_controller;
    // Stays -1 until initController has run init().
    int m_initResult = -1;

private:
    // Mutable so the const accessors can lock and find can store its copy.
    mutable std::mutex m_linesMutex;
    std::vector<LogLine> m_lines;
    mutable LogLine m_found;

    // Member initialisers run when the fixture is constructed, before SetUp changes these statics,
    // so these hold the values from before the test; TearDown writes them back.
    const bool m_savedLogEnabled = FMConst::applicationLogEnabled_;
    const QString m_savedLogPattern = FMConst::applicationLogFileNamePattern_;
    const QString m_savedLogDirectory = FMConst::logDirectory_;
    const QString m_savedVendorId = FMConst::FASTBOOT_VENDOR_ID;
    const bool m_savedLatin1 = FMConst::bLatin1ComparisonForFastbootEnabled;
};

TEST_F(VorteqTest, InitBuildsTheEngineAndTheScanningOverOnePhone)
{
    Vorteq& controller = initController();
    ASSERT_EQ(m_initResult, 0);

    // The lines of init, in this order.
    const std::vector<QString> expected = {
        QStringLiteral(
            "Corvane(R) Vorteq Lite V 5.3.4.1 x64 (build on Thursday October 15th 2015, 13:55:27 UTC)"),
        QStringLiteral("Using Trelk Downloader version: "),
        QStringLiteral("Using DFU Downloader version: "),
        QStringLiteral("Using Android Debug Bridge version 1.0.41\nVersion 0.0.0-simulated\nInstalled as "),
        QStringLiteral("OS version detected: "),
        QStringLiteral("SSL supported: "),
        QStringLiteral("System PATH: ") + qEnvironmentVariable("PATH"),
        QStringLiteral("Application path is ") + QCoreApplication::applicationDirPath(),
        QStringLiteral("Working directory is ") + QDir::currentPath(),
        QStringLiteral("Adb and fastboot binaries OK"),
    };
    // Each expected start must be found at an index strictly greater than the previous one, so the
    // banner lines keep this relative order even with other lines between them.
    int previous = -1;
    for (const QString& start : expected) {
        SCOPED_TRACE(start.toStdString());
        const int at = position(start);
        // ASSERT stops the test at the first missing line, so the find calls below never get a
        // null pointer for these texts.
        ASSERT_GE(at, 0) << "missing from:\n" << allText().toStdString();
        EXPECT_GT(at, previous) << "out of order";
        previous = at;
    }
    EXPECT_EQ(find(expected[0])->level, LOG_INFO);
    EXPECT_EQ(find(QStringLiteral("OS version detected: "))->level, LOG_INFO);
    // The expected answer follows the SSL support of the machine running the test.
    EXPECT_EQ(find(QStringLiteral("SSL supported: "))->text,
              QSslSocket::supportsSsl() ? QStringLiteral("SSL supported: Yes")
                                        : QStringLiteral("SSL supported: No"));
    EXPECT_EQ(find(QStringLiteral("System PATH: "))->level, LOG_TRACE);
    EXPECT_EQ(find(QStringLiteral("Working directory is "))->level, LOG_TRACE);
    EXPECT_EQ(find(QStringLiteral("Adb and fastboot binaries OK"))->level, LOG_INFO);
    EXPECT_EQ(count(QStringLiteral("Starting logger...")), 0) << "the application log is off";
    // Levels compare as numbers: every recorded line must carry a level greater than LOG_WARNING,
    // so none is at LOG_WARNING or a lower number.
    for (const LogLine& line : lines()) {
        EXPECT_GT(line.level, LOG_WARNING) << line.text.toStdString();
    }

    // The flash manager lives in a running thread of its own, manual, with
    // the settings' behaviour.
    FlashManager* flashManager = controller.getFlashManager();
    ASSERT_NE(flashManager, nullptr);
    EXPECT_NE(flashManager->thread(), QThread::currentThread());
    EXPECT_TRUE(flashManager->thread()->isRunning());
    EXPECT_EQ(flashManager->getFlashManagerMode(), FlashManager::ManualStart);
    // Cast to int because the behaviour is compared with a plain ToolConst constant.
    EXPECT_EQ(int(flashManager->getFlashManagerBehavior()), ToolConst::TOOL_BEHAVIOR);

    // One scanner runs the filters in this order.
    DeviceScanner* scanner = onlyScanner();
    ASSERT_NE(scanner, nullptr);
    std::vector<std::string> order;
    for (DeviceFilter* each : scanner->getFilters()) {
        // typeid on a dereferenced polymorphic pointer gives the dynamic type, so a subclass in
        // any slot would fail the comparison.
        order.push_back(typeid(*each).name());
    }
    EXPECT_EQ(
        order,
        (std::vector<std::string> { typeid(SocDeviceFilter).name(), typeid(FastbootDeviceFilter).name(),
                                    typeid(AdbDeviceFilter).name(), typeid(DfuDeviceFilter).name(),
                                    typeid(JLinkDeviceFilter).name(), typeid(JTagDeviceFilter).name() }));
    EXPECT_TRUE(scanner->isRunning());

    // The phone is detected as a flash device in the main OS.
    DeviceManager* devices = controller.getDeviceManager();
    // The simulated adb must list the phone and the device manager must classify it before this
    // holds, hence the 20 s allowance.
    ASSERT_TRUE(vqtest::waitUntil(
        [&] {
            std::map<PortNumber, FlashDevice2Ptr> found;
            devices->getDevicesByType<FlashDevice2>(found);
            for (const auto& entry : found) {
                if (entry.second->getSerial() == kSerial && entry.second->isConnected()
                    && entry.second->getState() == Mos) {
                    return true;
                }
            }
            return false;
        },
        20000));
    // The flash manager sees the device manager's flash devices.
    EXPECT_EQ(flashManager->getNbDeviceConnected(Mos), 1);
    EXPECT_FALSE(flashManager->isDeviceFlashing());
}

// The device manager's filter level from "--device-mgr-log-level".
// In the command-line run the console driver applies its own parse of the
// option last (3 without it) and refuses a value that is not a level.
struct LevelCase
{
    // The name becomes the test's suffix through the instantiation's lambda; result defaults to 0
    // for accepted values.
    const char* name;
    std::vector<std::string> arguments;
    Logger::LogLevel level;
    int result = 0;
};

class VorteqDeviceManagerLevelTest : public VorteqTest, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(VorteqDeviceManagerLevelTest, FollowsTheOption)
{
    Vorteq& controller = initController(GetParam().arguments);
    // The result is asserted first: the expected level of a refused case (11) is the one left
    // after the refusal.
    ASSERT_EQ(m_initResult, GetParam().result);
    EXPECT_EQ(controller.getDeviceManager()->getLogHandler()->getFilterLevel(), GetParam().level);
}

// Absent and "3" both give INFO. "0" gives FATAL. "-l 2" followed by the option with no value
// gives TRACE. "x" and "9" are refused with 11 and leave TRACE. "-1" is accepted with 0 and gives
// TRACE.
INSTANTIATE_TEST_SUITE_P(
    Levels, VorteqDeviceManagerLevelTest,
    ::testing::Values(LevelCase { "absent", {}, Logger::INFO },
                      LevelCase { "three", { "--device-mgr-log-level", "3" }, Logger::INFO },
                      LevelCase { "zero", { "--device-mgr-log-level", "0" }, Logger::FATAL },
                      LevelCase { "lastWord", { "-l", "2", "--device-mgr-log-level" }, Logger::TRACE },
                      LevelCase { "notANumber", { "--device-mgr-log-level", "x" }, Logger::TRACE, 11 },
                      LevelCase { "aboveTrace", { "--device-mgr-log-level", "9" }, Logger::TRACE, 11 },
                      LevelCase { "negative", { "--device-mgr-log-level", "-1" }, Logger::TRACE }),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// The user vendor id both Android filters get from FASTBOOT_VENDOR_ID.
struct VendorCase
{
    // The setting is the FMConst string before init; vendorId is what both filters must report.
    const char* name;
    const char* setting;
    unsigned short vendorId;
};

class VorteqVendorIdTest : public VorteqTest, public ::testing::WithParamInterface<VendorCase>
{
};

TEST_P(VorteqVendorIdTest, GoesToBothAndroidFilters)
{
    // Set before init because init reads it when it builds the filters.
    FMConst::FASTBOOT_VENDOR_ID = QString::fromLatin1(GetParam().setting);
    initController();
    ASSERT_EQ(m_initResult, 0);
    ASSERT_NE(filter<AdbDeviceFilter>(), nullptr);
    ASSERT_NE(filter<FastbootDeviceFilter>(), nullptr);
    EXPECT_EQ(filter<AdbDeviceFilter>()->getUserVID(), GetParam().vendorId);
    EXPECT_EQ(filter<FastbootDeviceFilter>()->getUserVID(), GetParam().vendorId);
}

// "0x8087" and "18d1" both read as hexadecimal, with or without the prefix. "0x18087" keeps its
// low sixteen bits, 0x8087. An empty setting gives kNoUserVendorId and "vendor" gives 0.
INSTANTIATE_TEST_SUITE_P(Settings, VorteqVendorIdTest,
                         ::testing::Values(VendorCase { "empty", "", AndroidVendorTable::kNoUserVendorId },
                                           VendorCase { "prefixed", "0x8087", 0x8087 },
                                           VendorCase { "bare", "18d1", 0x18d1 },
                                           VendorCase { "lowSixteenBits", "0x18087", 0x8087 },
                                           VendorCase { "unreadable", "vendor", 0 }),
                         [](const ::testing::TestParamInfo<VendorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(VorteqTest, Latin1ComparisonGivesBothAndroidFiltersTheLocal8BitConverter)
{
    FMConst::bLatin1ComparisonForFastbootEnabled = true;
    initController();
    ASSERT_EQ(m_initResult, 0);
    // Compares function addresses: the filter must hold exactly the converter DeviceFilter
    // provides.
    EXPECT_EQ(filter<AdbDeviceFilter>()->getSerialConverter(), &DeviceFilter::ToLocal8BitsConverter);
    EXPECT_EQ(filter<FastbootDeviceFilter>()->getSerialConverter(), &DeviceFilter::ToLocal8BitsConverter);
}

TEST_F(VorteqTest, AndroidFiltersCompareSerialsUnchangedByDefault)
{
    initController();
    ASSERT_EQ(m_initResult, 0);
    EXPECT_EQ(filter<AdbDeviceFilter>()->getSerialConverter(), &DeviceFilter::NoChangesConverter);
    EXPECT_EQ(filter<FastbootDeviceFilter>()->getSerialConverter(), &DeviceFilter::NoChangesConverter);
}

TEST_F(VorteqTest, ApplicationLogFileGoesUnderTheMonthAndDayFolders)
{
    // Only the pattern is set here; the folder is the one init builds under the home directory, as
    // the check below shows.
    FMConst::applicationLogEnabled_ = true;
    FMConst::applicationLogFileNamePattern_ = FMConst::defaultApplicationLogFileNamePattern;
    // The dates around init bound the folder names the log file may carry.
    const QDate before = QDate::currentDate();
    initController();
    const QDate after = QDate::currentDate();
    ASSERT_EQ(m_initResult, 0);

    const QString file = MessageHandler::instance()->getLogFile();
    const QString folder = QDir::homePath() + QStringLiteral("/.flasher/.log/");
    ASSERT_TRUE(file.startsWith(folder)) << file.toStdString();
    const QRegularExpression form(QStringLiteral("^(\\d{4}-\\d\\d)/(\\d\\d)/\\d\\d-\\d\\d-\\d\\d\\.log$"));
    // The path after the base folder must be a year-month folder, a day folder and a file named by
    // three two-digit fields with the .log suffix.
    const QRegularExpressionMatch match = form.match(file.mid(folder.size()));
    ASSERT_TRUE(match.hasMatch()) << file.toStdString();
    // The day the file was named on, which midnight may have changed.
    const QDate named = QDate::fromString(match.captured(1) + QLatin1Char('-') + match.captured(2),
                                          QStringLiteral("yyyy-MM-dd"));
    EXPECT_GE(named, before) << file.toStdString();
    EXPECT_LE(named, after) << file.toStdString();

    EXPECT_EQ(find(QStringLiteral("Starting logger..."))->level, LOG_INFO);
    EXPECT_LT(position(QStringLiteral("Starting logger...")),
              position(QStringLiteral("Corvane(R) Vorteq Lite V ")));
    // The controller goes and the log file is cleared so the file is closed before it is read
    // back.
    m_controller.reset();
    MessageHandler::instance()->setLogFile(QString());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(content.contains(QStringLiteral("Adb and fastboot binaries OK"))) << content.toStdString();
    EXPECT_FALSE(content.contains(QStringLiteral("Starting logger..."))) << "logged before the file was open";
}

// With an empty pattern the logger still starts, but neither a file nor its folder under the
// scratch directory is made.
TEST_F(VorteqTest, ApplicationLogWithAnEmptyPatternOpensNoFile)
{
    FMConst::applicationLogEnabled_ = true;
    FMConst::applicationLogFileNamePattern_.clear();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    FMConst::logDirectory_ = scratch.filePath(QStringLiteral("logs"));
    initController();
    ASSERT_EQ(m_initResult, 0);
    EXPECT_EQ(count(QStringLiteral("Starting logger...")), 1);
    EXPECT_TRUE(MessageHandler::instance()->getLogFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FMConst::logDirectory_)) << "no folder is made for no file";
}

// The blocker is a regular file, so no folder can be made beneath it.
TEST_F(VorteqTest, ApplicationLogFolderThatCannotBeMadeIsAWarning)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QFile blocker(scratch.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FMConst::applicationLogEnabled_ = true;
    FMConst::applicationLogFileNamePattern_ = FMConst::defaultApplicationLogFileNamePattern;
    // The surrounding spaces are part of the setting. Trimmed or not, the path lies under a
    // regular file, so creating the folder fails.
    FMConst::logDirectory_ = QStringLiteral("  ") + blocker.fileName() + QStringLiteral("/logs ");

    initController();
    EXPECT_EQ(m_initResult, 0) << "init goes on";
    ASSERT_NE(find(QStringLiteral("Fail create log directory")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Fail create log directory"))->level, LOG_WARNING);
    EXPECT_TRUE(MessageHandler::instance()->getLogFile().isEmpty());
}

TEST_F(VorteqTest, MissingAndroidToolsAreAnError)
{
    // Paths inside the simulation's folder that do not exist, so the tools check fails.
    m_registry->setTool(QStringLiteral("adb"), m_sim.dir() + QStringLiteral("/missing/adb"));
    m_registry->setTool(QStringLiteral("fastboot"), m_sim.dir() + QStringLiteral("/missing/fastboot"));
    initController();
    EXPECT_EQ(m_initResult, 0) << "init goes on";

    const LogLine* error = find(QStringLiteral("Can not find Android adb and fastboot applications"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text,
              QStringLiteral("Can not find Android adb and fastboot applications; Please check the "
                             "path of adb and fastboot in the option panel"));
    EXPECT_EQ(error->level, LOG_ERROR);
    EXPECT_EQ(count(QStringLiteral("Adb and fastboot binaries OK")), 0);
    // Exact match: only the adb version line, with no output after "Using ", equals the text; the
    // downloader lines carry more and do not count.
    EXPECT_EQ(count(QStringLiteral("Using ")), 1) << "adb printed nothing";
    EXPECT_TRUE(onlyScanner()->isRunning()) << "scanning starts all the same";
}

// The command-line run: console echo and run flags, the console driver made
// and initialised before scanning starts, started after it; a non-zero
// result of either ends init at that point.
struct CommandLineCase
{
    // The name becomes the test's suffix; result is init's expected return.
    const char* name;
    std::vector<std::string> arguments;
    int result;
    // init went on after the driver's init: the Android tools were checked
    // and scanning started.
    bool pastDriverInit;
};

// The command-line run switches ON_DEMAND_FLASH and GUI_ENABLED, so this fixture saves them at
// construction and puts them back after the base TearDown.
class VorteqCommandLineRunTest : public VorteqTest, public ::testing::WithParamInterface<CommandLineCase>
{
protected:
    void TearDown() override
    {
        VorteqTest::TearDown();
        FMConst::ON_DEMAND_FLASH = m_savedOnDemand;
        FMConst::GUI_ENABLED = m_savedGui;
    }

private:
    const bool m_savedOnDemand = FMConst::ON_DEMAND_FLASH;
    const bool m_savedGui = FMConst::GUI_ENABLED;
};

TEST_P(VorteqCommandLineRunTest, StepsAroundTheConsoleDriver)
{
    // Set to the opposite of what init must leave, so the expectations below show that init
    // changed them.
    FMConst::ON_DEMAND_FLASH = false;
    FMConst::GUI_ENABLED = true;
    initController(GetParam().arguments);
    EXPECT_EQ(m_initResult, GetParam().result) << allText().toStdString();
    EXPECT_TRUE(MessageHandler::instance()->getShell());
    EXPECT_TRUE(FMConst::ON_DEMAND_FLASH);
    EXPECT_FALSE(FMConst::GUI_ENABLED);
    ASSERT_EQ(count(QStringLiteral("Cli allocated")), 1);
    EXPECT_EQ(find(QStringLiteral("Cli allocated"))->level, LOG_DEBUG);
    EXPECT_EQ(count(QStringLiteral("Adb and fastboot binaries OK")), GetParam().pastDriverInit ? 1 : 0);
    // When init stopped at the driver's init, the scanner exists but was never started.
    if (!GetParam().pastDriverInit) {
        ASSERT_NE(onlyScanner(), nullptr);
        EXPECT_FALSE(onlyScanner()->isRunning());
    }
    EXPECT_EQ(count(QStringLiteral("Waiting for devices ...")), GetParam().result == 0 ? 1 : 0);
    // The run keeps the working directory it was started in.
    EXPECT_EQ(find(QStringLiteral("Working directory is "))->text,
              QStringLiteral("Working directory is ") + QDir::currentPath());
}

// "--help" ends with 1 before the tools check; "--skip-flash" ends with 1 after it. "--vid zz" is
// refused with 11 at the driver's init; "-c nope" is refused with 18 at its start.
INSTANTIATE_TEST_SUITE_P(
    Results, VorteqCommandLineRunTest,
    ::testing::Values(CommandLineCase { "waitsForDevices", {}, 0, true },
                      CommandLineCase { "initStopsWithSuccess", { "--help" }, 1, false },
                      CommandLineCase { "startStopsWithSuccess", { "--skip-flash" }, 1, true },
                      CommandLineCase { "initRefusesTheCommandLine", { "--vid", "zz" }, 11, false },
                      CommandLineCase { "startRefusesTheConfiguration", { "-c", "nope" }, 18, true }),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST_F(VorteqTest, TerminateTwiceIsHarmless)
{
    Vorteq& controller = initController();
    ASSERT_EQ(m_initResult, 0);
    DeviceScanner* scanner = onlyScanner();

    // terminate returns the code for the number it is given: 0 gives ERR_NONE and 16 gives
    // ERR_CLI_TIMEOUT.
    EXPECT_EQ(controller.terminate(0), VtqErrorCode::ERR_NONE);
    EXPECT_EQ(controller.terminate(16), VtqErrorCode::ERR_CLI_TIMEOUT);
    for (const QString& text :
         { QStringLiteral("Exiting Vorteq Lite"), QStringLiteral("Device Manager terminated"),
           QStringLiteral("Flash Manager terminated") }) {
        SCOPED_TRACE(text.toStdString());
        // A second terminate logs its three lines again, so each text appears twice.
        EXPECT_EQ(count(text), 2);
        EXPECT_EQ(find(text)->level, LOG_DEBUG);
    }
    // position finds the first occurrence of each text, so these comparisons check the order
    // within the first terminate.
    EXPECT_LT(position(QStringLiteral("Exiting Vorteq Lite")),
              position(QStringLiteral("Device Manager terminated")));
    EXPECT_LT(position(QStringLiteral("Device Manager terminated")),
              position(QStringLiteral("Flash Manager terminated")));
    EXPECT_TRUE(scanner->wait(vqtest::kHangGuardMs)) << "the scanner stops";
    // terminate leaves the flash manager's thread running; only the destructor ends it.
    EXPECT_TRUE(controller.getFlashManager()->thread()->isRunning()) << "the destructor joins it";
}

TEST_F(VorteqTest, TerminateBeforeInitIsHarmless)
{
    // The message log must exist for the exit line to be recorded, though init never runs.
    startApplication();
    Vorteq controller;
    EXPECT_EQ(controller.terminate(0), VtqErrorCode::ERR_NONE);
    EXPECT_EQ(count(QStringLiteral("Exiting Vorteq Lite")), 1);
}

TEST_F(VorteqTest, DeletingTheControllerLeavesNoThreadRunning)
{
    startApplication();
    // Whatever the toolkit starts once for the process is up before counting.
    QString output;
    FlashUtils::executeAdbCmd(QStringList { QStringLiteral("version") }, 5000, false, nullptr, output);
    const int before = threadCount();

    m_controller = std::make_unique<Vorteq>();
    ASSERT_EQ(m_controller->init(m_app.get(), false), 0);
    QThread* flashThread = m_controller->getFlashManager()->thread();
    ASSERT_TRUE(flashThread->isRunning());
    // Waiting for the phone makes sure the scanner has run its tools before the thread count is
    // compared.
    ASSERT_TRUE(vqtest::waitUntil([&] { return m_controller->getDeviceManager()->getDevicesCount() == 1; }));
    EXPECT_GT(threadCount(), before);

    m_controller->terminate(0);
    // terminate first, then the destructor, which joins the flash manager's thread.
    m_controller.reset();
    EXPECT_TRUE(threadsEndWithin(before)) << threadNames().toStdString();
}

// The download objects the controller was given go with it: every download
// cancelled and released before the manager is deleted, then the password
// store.
TEST_F(VorteqTest, TheDestructorReleasesTheDownloadObjects)
{
    startApplication();
    QTemporaryDir dir;
    // A port that refuses connections: the started download fails at once.
    quint16 closedPort = 0;
    {
        // The probe listens just long enough to get a free port and closes it at the end of the
        // block, so connections to that port are refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    auto* manager = new DownloadManager(1);
    auto* passwords = new PasswordManager();
    std::mutex mutex;
    QStringList events;
    const auto record = [&](const QString& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events << event;
    };
    // Released may be emitted on another thread, so the recorder runs directly and locks. The
    // destroyed handlers fire during the controller's destructor, while these locals still exist.
    QObject::connect(
        manager, &DownloadManager::downloadReleased, manager,
        [&](DownloadManager::DownloadId id) { record(QStringLiteral("released %1").arg(id)); },
        Qt::DirectConnection);
    QObject::connect(manager, &QObject::destroyed, [&] { record(QStringLiteral("manager deleted")); });
    QObject::connect(passwords, &QObject::destroyed, [&] { record(QStringLiteral("passwords deleted")); });

    const QUrl source(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(closedPort));
    const QHostAddress host(QHostAddress::LocalHost);
    const DownloadItemPtr finished
        = manager->downloadSimpleFile(source, host, QFile(dir.filePath(QStringLiteral("finished.bin"))),
                                      DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
    const DownloadItemPtr waiting
        = manager->downloadSimpleFile(source, host, QFile(dir.filePath(QStringLiteral("waiting.bin"))),
                                      DownloadManager::BEHAVIOR_ALWAYS_DOWNLOAD);
    // Only the first download is started; the second stays queued until the destructor cancels it.
    ASSERT_TRUE(manager->startPriorityDownload(finished));
    ASSERT_TRUE(vqtest::waitUntil([&] { return finished.isNull() || finished->isFinished(); }, 20000));

    {
        // The controller leaves at this brace; its destructor releases both downloads, then
        // deletes the manager and then the password store.
        Vorteq controller;
        controller.setDownloadObjects(manager, passwords);
    }
    // Both item pointers are null afterwards, so the items were released, not just cancelled.
    EXPECT_TRUE(finished.isNull());
    EXPECT_TRUE(waiting.isNull());
    std::lock_guard<std::mutex> lock(mutex);
    // Ids 1 and 2 follow creation order.
    EXPECT_EQ(events,
              (QStringList { QStringLiteral("released 1"), QStringLiteral("released 2"),
                             QStringLiteral("manager deleted"), QStringLiteral("passwords deleted") }));
}

TEST_F(VorteqTest, DeletingTheControllerRightAfterInitLeavesNoThreadRunning)
{
    startApplication();
    QString output;
    // Same warm-up as the test above, so only threads the controller starts are compared.
    FlashUtils::executeAdbCmd(QStringList { QStringLiteral("version") }, 5000, false, nullptr, output);
    const int before = threadCount();

    // No terminate: the destructor stops the scanner that has just started.
    m_controller = std::make_unique<Vorteq>();
    ASSERT_EQ(m_controller->init(m_app.get(), false), 0);
    m_controller.reset();
    EXPECT_TRUE(threadsEndWithin(before)) << threadNames().toStdString();
}

} // namespace
