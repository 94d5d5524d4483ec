#include "Vorteq.h"

#include "AndroidToolsReport.h"
#include "Cli.h"
#include "FlashManagerApplication.h"
#include "ProgramEntry.h"
#include "StartupQuery.h"
#include "StopSignals.h"

#include <AdbDeviceFilter.h>
#include <AndroidDevicePropertyManagerAllocator.h>
#include <DFUFlashCommand.h>
#include <DeviceAllocatorTpl.h>
#include <DeviceManager.h>
#include <DfuDeviceFilter.h>
#include <DownloadManager.h>
#include <ExternalDeviceManagerTool.h>
#include <ExternalToolManager.h>
#include <FMConst.h>
#include <FastbootDeviceFilter.h>
#include <FileManager2.h>
#include <FlashDevice2.h>
#include <FlashLogger.h>
#include <FlashManager.h>
#include <FlashUtils.h>
#include <GuiSetup.h>
#include <JLinkDeviceFilter.h>
#include <JTagDeviceFilter.h>
#include <MainWindow.h>
#include <MessageHandler.h>
#include <OsQuery.h>
#include <PasswordManager.h>
#include <SocDeviceFilter.h>
#include <ToolConst.h>
#include <TrelkFlashCommand.h>
#include <UsbDeviceScanner.h>
#include <Utils.h>
#include <VorteqLib.h>

#include <QAbstractEventDispatcher>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QSplashScreen>
#include <QSslSocket>
#include <QStorageInfo>
#include <QStringList>
#include <QTextCodec>
#include <QTimer>
#include <QtDebug>

#include <new>
#include <utility>

namespace {

const char* const kDeviceManagerLogLevelOption = "--device-mgr-log-level";
// The device manager's filter level without the option, and with a value
// that is missing or not a level.
const int kDefaultDeviceManagerLogLevel = Logger::DEBUG;
const int kInvalidDeviceManagerLogLevel = Logger::TRACE;
// How long "adb version" may take for the start-up banner.
const int kAdbVersionTimeoutMs = 1000;
// How long shut-down waits for cancelled flashes to report their end: a
// run's tools (a start's reboot tool too) are killed at once, so only a
// command that ignores the cancel takes long. One bound for the whole exit,
// however many roads wait on it.
const int kCancelledRunsWaitMs = FMConst::REBOOT_TIME_OUT + 2000;

// The start-up's queries of the tools, each run on a thread of its own.
QString queryDfuVersion()
{
    return DFUFlashCommand::toolVersion();
}

QString queryAdbVersion()
{
    QString output;
    FlashUtils::executeAdbCmd(QStringList { QStringLiteral("version") }, kAdbVersionTimeoutMs, false, nullptr,
                              output);
    return output;
}

// The adb filter, whose construction starts adb's server. Its log handler is
// handed to the main thread, where the scanner binds it.
std::unique_ptr<AdbDeviceFilter> makeAdbFilter()
{
    std::unique_ptr<AdbDeviceFilter> filter(new AdbDeviceFilter(
        new ExternalDeviceManagerTool(QStringLiteral("adb")), &DeviceFilter::NoChangesConverter));
    filter->getLogHandler()->moveToThread(QCoreApplication::instance()->thread());
    return filter;
}

// %1 version, %2 build date, %3 the default log level, %4 the highest one.
const char* const kHelpTemplate
    = "Corvane(R) Vorteq Lite V %1 (build on %2)\n"
      "\n"
      "Usage of the UI tool: \n"
      "      vorteqlite [option]\n"
      "Options:\n"
      "  -h\n"
      "  --help\n"
      "\tDisplay this information\n"
      "  --version\n"
      "\tDisplay the application version\n"
      "\n"
      "\n"
      "Usage of the CLI tool: \n"
      "      vorteqlitecli [options]\n"
      "\n"
      "General options:\n"
      "  -h\n"
      "  --help\n"
      "\tDisplay the CLI information\n"
      "  --version\n"
      "\tDisplay the application version\n"
      "  -l <level>\n"
      "  --log-level\n"
      "\tSet log level, [0-%4]\n"
      "\t0: no log, %3: info level, %4: very verbose\n"
      "  --timeout <timeout_value>\n"
      "\tSet the timeout value in minutes for CLI, if not specified the default value\n"
      "\tis 30min.\n"
      "\tIf <timeout_value> <= 0, the timeout is deactivated\n"
      "  --device-detection-timeout <timeout_value_in_ms>\n"
      "\tSet the timeout value in milliseconds for device detection, if not specified the timer \n"
      "\tis not enabled. The timer starts after when the flash file is loaded\n"
      "\t(message \"Waiting for devices\")\n"
      "  -t\n"
      "  --test-flashfile\n"
      "\t Test full flash file validity before loading selected flash configuration\n"
      "\t(by default, only the selected flash configuration is tested)\n"
      "  --skip-flash\n"
      "\tSkip the flash\n"
      "\n"
      "Flash options:\n"
      "  -f <file>\n"
      "  --flash-file <file>\n"
      "\tFlash phone by .zip/.tgz/.xml/.json file\n"
      "  -x <file>\n"
      "  --flash-filename <file>\n"
      "\t(Optional) Specify the flash file in archive, default is flash.json\n"
      "  -c <configuration-id>\n"
      "  --configuration <configuration-id>\n"
      "\t(Optional) Specify the flash configuration ID to be selected in the flash file\n"
      "  --enable-group <group-id>\n"
      "\t(Optional) Enable the flash group ID (Group of commands are only supported in Json flash file)\n"
      "  --disable-group <group-id>\n"
      "\t(Optional) Disable the flash group ID (Group of commands are only supported in Json flash file)\n"
      "  --set-parameter-value <param-id>=<param-value>\n"
      "\t(Optional) Change the parameter <param-id> value to <param-value>\n"
      "\t           <param-id> must be defined in the flash file\n"
      "\t           If the parameter <param-id> is a string or a file, <param-value> must be one of the "
      "existing value key\n"
      "\t           If the parameter <param-id> is a variable, <param-value> will become it's default value "
      "(as string)\n"
      "  --dnx-sn <serial> (replace deprecated --soc-sn <serial>)\n"
      "\tSerial number for flashing specific devices in DnX mode (SCU DnX, CSE DnX, DnX OS)\n"
      "  --os-sn <serial>\n"
      "\tOS serial number for flashing specific Android devices\n"
      "  --vid <vendor_id> --pid <product_id>\n"
      "\tVendor ID and Product ID for flashing specific devices. When specified, the --dnx-sn and --os-sn "
      "options are omitted.\n"
      "\tWhen Vendor ID is specified, Product ID option is optional.\n"
      "  --clean-emmc --fw-dnx <fw_dnx> --fw-image <fw_image>\n"
      "\tClean the eMMC of the specified soc device in --dnx-sn (Trelk wipe out ifwi\n"
      "\toption)\n"
      "  --always-unzip \n"
      "\tAlways extract archives\n"
      "  --reboot <value>\n"
      "\tSet the reboot behavior before starting the flash procedure:\n"
      "\t\t 1 : reboot command is executed only if a device is connected,\n"
      "\t\t     the reboot command is selected using the device state\n"
      "\t\t 0 : no reboot: even if a device is connected, the reboot cmd is not\n"
      "\t\t     executed\n"
      "\n"
      "External tools options:\n"
      "  --adb <path> \n"
      "\tSet adb file path\n"
      "  --fastboot <path> \n"
      "\tSet fastboot file path\n"
      "\n"
      "Single-action options:\n"
      "*** The options in this section immediately exit. You have to use them one by one without any other "
      "options. ***\n"
      "*** It must *NOT* be used with flash commands otherwise they will be ignored. ***\n"
      "  --get-error-code <value>\n"
      "\tReturn the error code description\n";

} // namespace

Vorteq::DiskFreeQuery Vorteq::diskFreeQuery = &getWinDiskFreeBytes;

const QString Vorteq::help_message = QString::fromLatin1(kHelpTemplate)
                                         .arg(QString::fromLatin1(VorteqLib::getVersion()))
                                         .arg(QString::fromLatin1(VorteqLib::getBuildDate()))
                                         .arg(3)
                                         .arg(5);

Vorteq::Vorteq()
    : QObject(nullptr)
    , m_kBridge(nullptr)
{
    m_kBridge.bind(static_cast<const LoggedObject&>(*this));
}

Vorteq::~Vorteq()
{
    qDebug("destructor Vorteq ...");
    if (m_pkFlashManager != nullptr) {
        disconnect(this, nullptr, m_pkFlashManager, nullptr);
    }
    if (m_pkDownloadManager != nullptr) {
        m_pkDownloadManager->cancelAllDownloads();
        m_pkDownloadManager->waitAllDownloadForFinish();
        m_pkDownloadManager->releaseCompletedDownloads();
        delete m_pkDownloadManager;
        m_pkDownloadManager = nullptr;
    }
    delete m_pkPasswordManager;
    m_pkPasswordManager = nullptr;
    delete m_pkSplashScreen;
    m_pkSplashScreen = nullptr;
    if (m_pkMainWindow != nullptr) {
        MessageHandler::instance()->setMainTextEditLog(nullptr);
        delete m_pkMainWindow;
        m_pkMainWindow = nullptr;
    }

    m_kFlashManagerThread.quit();
    m_kFlashManagerThread.wait();

    delete m_pkCli;
    m_pkCli = nullptr;
    delete m_pkFlashManager;
    m_pkFlashManager = nullptr;
    delete m_pkDeviceManager;
    m_pkDeviceManager = nullptr;
    // The scanner that used them is gone with the device manager.
    m_kFilters.clear();
    qDebug("destructor Vorteq OK");
}

int Vorteq::init(FlashManagerApplication*, bool gui)
{
    m_bGui = gui;
    MessageHandler::instance()->clear();

    // The operator's stop: SIGINT, SIGTERM and SIGHUP take the stop road on
    // the event loop, in both runs (the window run adds its window's close).
    // Installed before the first tool starts, so no signal ends the program
    // while a tool is being started.
    m_pkStopSignals = new StopSignals(this);
    connect(m_pkStopSignals, &StopSignals::stopRequested, this, &Vorteq::onStopSignal);
    connect(m_pkStopSignals, &StopSignals::stopInsisted, this, &Vorteq::onStopInsisted);

    // Run-specific start: the window run shows its splash screen, the
    // command-line run switches the message log's console echo on.
    if (gui) {
        showSplashScreen();
        // A stop taken while the splash screen came up ends the start here.
        if (hasEnded()) {
            return endOfStart();
        }
    } else {
        MessageHandler::instance()->setShell(true);
    }

    m_pkCodec = QTextCodec::codecForLocale();
    if (m_pkCodec == nullptr) {
        getLogHandler()->logMessage(Logger::WARNING, QStringLiteral("Cannot set the codec"));
    }
    QTextCodec::setCodecForLocale(m_pkCodec);

    startApplicationLog();

    // Before any flash file is read: the legacy reader takes the time-out too.
    const QString enumerationTimeoutRefused = FMConst::applyEnumerationTimeoutVariable();
    if (!enumerationTimeoutRefused.isEmpty()) {
        getLogHandler()->logMessage(Logger::WARNING, enumerationTimeoutRefused);
    }

    // The independent tool queries of the start-up run side by side; each
    // one's lines are logged where they stand when they run one by one.
    StartupQuery<QString> dfuVersion(&queryDfuVersion);
    StartupQuery<QString> adbVersion(&queryAdbVersion);
    StartupQuery<std::unique_ptr<AdbDeviceFilter>> adbFilter(&makeAdbFilter);

    // Run-specific set-up: the window run creates its main window first, so
    // the banner reports the working directory it set; both runs log the
    // start-up banner at this point and set their flags.
    if (gui && !createMainWindow()) {
        getLogHandler()->logMessage(Logger::FATAL, QStringLiteral("Cannot allocate the MainWindow instance"));
        return terminate(VtqErrorCode::ERR_CLI_OUT_OF_MEMORY);
    }
    printInitialisationLogs(dfuVersion, adbVersion);
    if (gui) {
        FMConst::USE_TRELK_SOLO = true;
        FMConst::ON_DEMAND_FLASH = false;
        FMConst::GUI_ENABLED = true;
    } else {
        // The single-target download flag is the command-line parser's.
        FMConst::ON_DEMAND_FLASH = true;
        FMConst::GUI_ENABLED = false;
    }

    logSplashMessage(QStringLiteral("Initializing flash manager ..."));
    m_pkFlashManager = new (std::nothrow) FlashManager();
    if (m_pkFlashManager == nullptr) {
        getLogHandler()->logMessage(Logger::FATAL,
                                    QStringLiteral("Cannot allocate the FlashManager instance"));
        return terminate(VtqErrorCode::ERR_CLI_OUT_OF_MEMORY);
    }
    bindLogHandlers(*m_pkFlashManager);
    // A start that holds the main thread (the console's reboot) takes a stop
    // signal that came meanwhile from here.
    StopSignals* const stopSignals = m_pkStopSignals;
    m_pkFlashManager->setStopCheck([stopSignals] { stopSignals->takePending(); });
    m_pkFlashManager->moveToThread(&m_kFlashManagerThread);
    m_kFlashManagerThread.start(QThread::InheritPriority);
    // The engine guards these two against its own thread.
    m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
    m_pkFlashManager->setFlashManagerBehavior(
        static_cast<FMConst::FM_BEHAVIOR_ENUM>(ToolConst::TOOL_BEHAVIOR));
    m_pkFlashManager->registerFlashApiData(QStringLiteral("external-tools"), FlashUtils::m_pkManager);
    // The check holds no state of the manager's: it runs beside what follows.
    // When it fails, its own runs say what failed.
    FlashManager* const flashManager = m_pkFlashManager;
    StartupQuery<std::pair<bool, QStringList>> androidTools([flashManager, gui] {
        std::vector<FlashManager::ToolCheckRun> runs;
        const bool ok = flashManager->checkAndroidSDK(&runs);
        return std::make_pair(ok, ok ? QStringList() : AndroidToolsReport::problems(runs, !gui));
    });

    logSplashMessage(QStringLiteral("Initializing device manager ..."));
    m_pkDeviceManager = new DeviceManager();
    bindLogHandlers(*m_pkDeviceManager);
    m_pkDeviceManager->getLogHandler()->setFilterLevel(
        static_cast<Logger::LogLevel>(deviceManagerLogLevel()));

    assembleScanning(adbFilter);

    // Run-specific wiring: the window run wires its main window to both
    // managers, the command-line run creates and initialises its console
    // driver; a failure there returns its result at once.
    if (gui) {
        wireMainWindow();
    } else {
        m_pkCli = new (std::nothrow) Cli(m_pkFlashManager, m_pkDeviceManager);
        if (m_pkCli == nullptr) {
            getLogHandler()->logMessage(Logger::FATAL, QStringLiteral("Cannot allocate the Cli instance"));
            return terminate(VtqErrorCode::ERR_CLI_OUT_OF_MEMORY);
        }
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Cli allocated"));
        bindLogHandlers(*m_pkCli);
        const int rc = m_pkCli->init();
        if (rc != 0) {
            return terminate(rc);
        }
        connect(m_pkCli, &Cli::finished, this, &Vorteq::terminate, Qt::QueuedConnection);
    }

    const std::pair<bool, QStringList> androidToolsChecked = androidTools.take();
    if (androidToolsChecked.first) {
        getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Adb and fastboot binaries OK"));
    } else {
        getLogHandler()->logMessage(
            Logger::ERROR,
            QStringLiteral("Can not find Android adb and fastboot applications; Please "
                           "check the path of adb and fastboot in the option panel"));
        for (const QString& problem : androidToolsChecked.second) {
            getLogHandler()->logMessage(Logger::ERROR, problem);
        }
    }

    // The run may have ended while the window was wired: what terminate()
    // stopped is not started again.
    if (hasEnded()) {
        return endOfStart();
    }
    for (DeviceScanner* scanner : m_pkDeviceManager->getScanners()) {
        scanner->startScan();
    }

    logSplashMessage(QStringLiteral("Starting user interface..."));

    // Run-specific start: the window run shows its main window, the
    // command-line run starts its console driver, whose non-zero result
    // returns at once.
    if (gui) {
        showMainWindow();
    } else {
        const int rc = m_pkCli->start();
        if (rc != 0) {
            return terminate(rc);
        }
    }

    // A stop handled in the events processed on the way (the window being
    // shown, a flash being started) ended the run before its event loop,
    // where asking the loop to end does nothing: the start ends with the
    // run's code instead.
    return hasEnded() ? endOfStart() : 0;
}

bool Vorteq::hasEnded() const
{
    return m_iEndCode >= 0;
}

int Vorteq::endOfStart() const
{
    return m_iEndCode == VtqErrorCode::ERR_NONE ? 1 : m_iEndCode;
}

void Vorteq::showSplashScreen()
{
    // The images and fonts of the windows, before the first one is made.
    GuiSetup::init();
    m_pkSplashScreen
        = new QSplashScreen(QPixmap(QStringLiteral(":/icons/icons/splash_vorteq.png")), Qt::WindowFlags());
    m_pkSplashScreen->setEnabled(false);
    m_pkSplashScreen->show();
    const QCoreApplication* app = QCoreApplication::instance();
    logSplashMessage(
        QStringLiteral("Starting ") + QCoreApplication::applicationName()
        + QStringLiteral(" %1 %2 ...")
              .arg(QCoreApplication::applicationVersion(), app->property("APP_ARCH").toString()));
    QCoreApplication::processEvents();
}

bool Vorteq::createMainWindow()
{
    logSplashMessage(QStringLiteral("Starting user interface..."));
    const QString folder = QCoreApplication::applicationDirPath();
    getLogHandler()->logMessage(Logger::TRACE, QStringLiteral("Resetting working directory to ") + folder);
    QDir::setCurrent(folder);
    m_pkMainWindow = new (std::nothrow) MainWindow(nullptr);
    if (m_pkMainWindow == nullptr) {
        return false;
    }
    bindLogHandlers(*m_pkMainWindow);
    return true;
}

void Vorteq::wireMainWindow()
{
    m_pkMainWindow->setFlashManager(m_pkFlashManager);
    m_pkMainWindow->setDeviceManager(m_pkDeviceManager);
    checkTemporaryFolderSpace();
    connect(m_pkMainWindow, &MainWindow::closing, this, &Vorteq::terminate);
    // The engine's workers wait for the window's answer.
    connect(m_pkFlashManager, &FlashManager::displayMessageBox, m_pkMainWindow,
            &MainWindow::displayMessageBox, Qt::BlockingQueuedConnection);
    connect(m_pkFlashManager, &FlashManager::displayQuestion, m_pkMainWindow, &MainWindow::displayQuestion,
            Qt::BlockingQueuedConnection);
    connect(m_pkFlashManager, &FlashManager::displayNotifierTool, m_pkMainWindow,
            &MainWindow::displayNotifierTool, Qt::BlockingQueuedConnection);
    m_pkMainWindow->widgetFlashBasicReloadLatestFlashFile();
}

void Vorteq::checkTemporaryFolderSpace()
{
    const QString temporary = QDir(QDir::tempPath()).canonicalPath();
    QString drive = QStorageInfo(temporary).rootPath();
    if (!drive.endsWith(QLatin1Char('/'))) {
        drive += QLatin1Char('/');
    }
    LogHandler* log = getLogHandler();
    log->logMessage(Logger::TRACE,
                    QStringLiteral("TEMP folder location: drive ") + drive + QStringLiteral(" ('") + temporary
                        + QStringLiteral("')"));
    bool ok = false;
    const uint64_t free = diskFreeQuery(drive.toLocal8Bit().constData(), &ok);
    if (!ok) {
        log->logMessage(Logger::TRACE, QStringLiteral("Failed to check available disk space"));
    }
    const QString size = FileManager2::convertBytesToHumanReadableSize(free, 2);
    if (free > FMConst::MIN_DISK_SPACE_WARNING_VALUE) {
        log->logMessage(Logger::INFO,
                        QStringLiteral("Disk space available on drive ") + drive + QStringLiteral(" : ")
                            + size);
    } else {
        log->logMessage(Logger::WARNING,
                        QStringLiteral("You only have %1 of disk space left on drive ").arg(size) + drive
                            + QStringLiteral(". Without enough disk space, device flash may fail."));
    }
}

void Vorteq::showMainWindow()
{
    QCoreApplication::processEvents();
    m_pkMainWindow->resizeWithinScreen(QSize(1024, 768));
    m_pkMainWindow->update();
    if (m_pkSplashScreen != nullptr) {
        m_pkSplashScreen->finish(m_pkMainWindow);
    }
    m_pkMainWindow->show();
    m_pkMainWindow->initAppStyle();
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollTextEditsToBottom();
}

void Vorteq::startApplicationLog()
{
    if (!FMConst::applicationLogEnabled_) {
        return;
    }
    getLogHandler()->logMessage(Logger::INFO, QStringLiteral("Starting logger..."));
    logSplashMessage(QStringLiteral("Starting logger..."));
    if (FMConst::applicationLogFileNamePattern_.isEmpty()) {
        return;
    }

    const QDir folder(FMConst::logDirectory_.trimmed());
    if (!folder.exists() && !folder.mkpath(QStringLiteral("."))) {
        MessageHandler::instance()->logMessage(LOG_WARNING, "Fail create log directory");
        return;
    }
    const QFileInfo file(folder, FlashLogger::getStrFromPattern(FMConst::applicationLogFileNamePattern_));
    if (!QDir().mkpath(file.absolutePath())) {
        MessageHandler::instance()->logMessage(LOG_WARNING, "Fail create parent folder to log file");
        return;
    }
    MessageHandler::instance()->setLogFile(file.absoluteFilePath());
}

int Vorteq::deviceManagerLogLevel()
{
    const QStringList arguments = QCoreApplication::arguments();
    const int position = arguments.indexOf(QLatin1String(kDeviceManagerLogLevelOption), 1);
    if (position < 1) {
        return kDefaultDeviceManagerLogLevel;
    }
    if (position + 1 >= arguments.size()) {
        return kInvalidDeviceManagerLogLevel;
    }
    bool converted = false;
    const int level = arguments.at(position + 1).toInt(&converted, 10);
    if (!converted || level < Logger::FATAL || level > Logger::TRACE) {
        return kInvalidDeviceManagerLogLevel;
    }
    return level;
}

void Vorteq::assembleScanning(StartupQuery<std::unique_ptr<AdbDeviceFilter>>& adbFilter)
{
    auto* scanner = new UsbDeviceScanner();

    m_pkDeviceManager->addPropertyManagerAllocator(new AndroidDevicePropertyManagerAllocator(
        new ExternalDeviceManagerTool(QStringLiteral("adb")),
        new ExternalDeviceManagerTool(QStringLiteral("fastboot")), nullptr));

    auto* soc = new SocDeviceFilter();
    m_kFilters.emplace_back(soc);
    std::unique_ptr<AdbDeviceFilter> madeAdb = adbFilter.take();
    AdbDeviceFilter* adb = madeAdb.get();
    m_kFilters.emplace_back(std::move(madeAdb));
    auto* fastboot = new FastbootDeviceFilter(new ExternalDeviceManagerTool(QStringLiteral("fastboot")),
                                              &DeviceFilter::NoChangesConverter);
    m_kFilters.emplace_back(fastboot);
    auto* dfu = new DfuDeviceFilter();
    m_kFilters.emplace_back(dfu);
    auto* jlink = new JLinkDeviceFilter();
    m_kFilters.emplace_back(jlink);
    auto* jtag = new JTagDeviceFilter();
    m_kFilters.emplace_back(jtag);

    if (!FMConst::FASTBOOT_VENDOR_ID.isEmpty()) {
        // Base 16 with or without "0x"; an unreadable text gives 0.
        bool converted = false;
        const qulonglong value = FMConst::FASTBOOT_VENDOR_ID.toULongLong(&converted, 16);
        const auto vendorId = static_cast<unsigned short>(converted ? value & 0xFFFFu : 0u);
        adb->setUserVID(vendorId);
        fastboot->setUserVID(vendorId);
    }
    if (FMConst::bLatin1ComparisonForFastbootEnabled) {
        adb->setSerialConverter(&DeviceFilter::ToLocal8BitsConverter);
        fastboot->setSerialConverter(&DeviceFilter::ToLocal8BitsConverter);
    }

    // Each round runs the filters in this order.
    for (DeviceFilter* filter : { static_cast<DeviceFilter*>(soc), static_cast<DeviceFilter*>(fastboot),
                                  static_cast<DeviceFilter*>(adb), static_cast<DeviceFilter*>(dfu),
                                  static_cast<DeviceFilter*>(jlink), static_cast<DeviceFilter*>(jtag) }) {
        scanner->addFilter(filter);
    }

    scanner->setScanInterval(static_cast<uint64_t>(FMConst::DEVICE_SCAN_PERIOD));
    m_pkDeviceManager->addScanner(scanner);
    m_pkDeviceManager->setDeviceAllocator(new DeviceAllocatorTpl<FlashDevice2>());
    m_pkFlashManager->setDeviceManager(m_pkDeviceManager);
}

void Vorteq::printInitialisationLogs()
{
    StartupQuery<QString> dfuVersion(&queryDfuVersion);
    StartupQuery<QString> adbVersion(&queryAdbVersion);
    printInitialisationLogs(dfuVersion, adbVersion);
}

void Vorteq::printInitialisationLogs(StartupQuery<QString>& dfuVersion, StartupQuery<QString>& adbVersion)
{
    const QCoreApplication* app = QCoreApplication::instance();
    LogHandler* log = getLogHandler();
    log->logMessage(Logger::INFO,
                    QStringLiteral("Corvane(R) Vorteq Lite V %1 %2 (build on %3)")
                        .arg(app->property("APP_FULL_VERSION").toString(),
                             app->property("APP_ARCH").toString(),
                             app->property("APP_BUILD_TIME").toString()));
    log->logMessage(Logger::INFO,
                    QStringLiteral("Using ") + TrelkFlashCommand::toolName() + QStringLiteral(" version: ")
                        + TrelkFlashCommand::toolVersion());
    log->logMessage(Logger::INFO,
                    QStringLiteral("Using ") + DFUFlashCommand::toolName() + QStringLiteral(" version: ")
                        + dfuVersion.take());
    log->logMessage(Logger::INFO, QStringLiteral("Using ") + adbVersion.take().trimmed());
    log->logMessage(Logger::INFO, QStringLiteral("OS version detected: ") + Utils::getOsName());
    log->logMessage(Logger::INFO,
                    QSslSocket::supportsSsl() ? QStringLiteral("SSL supported: Yes")
                                              : QStringLiteral("SSL supported: No"));
    if (qEnvironmentVariableIsSet("PATH")) {
        log->logMessage(Logger::TRACE,
                        QStringLiteral("System PATH: ") + QString::fromLocal8Bit(qgetenv("PATH")));
    }
    log->logMessage(Logger::TRACE,
                    QStringLiteral("Application path is ") + QCoreApplication::applicationDirPath());
    log->logMessage(Logger::TRACE, QStringLiteral("Working directory is ") + QDir::currentPath());
}

void Vorteq::logSplashMessage(const QString& message)
{
    if (m_pkSplashScreen != nullptr) {
        m_pkSplashScreen->showMessage(message, Qt::AlignLeft | Qt::AlignBottom, QColor(255, 255, 255, 255));
    }
}

DeviceManager* Vorteq::getDeviceManager() const
{
    return m_pkDeviceManager;
}

FlashManager* Vorteq::getFlashManager() const
{
    return m_pkFlashManager;
}

MainWindow* Vorteq::getMainWindow() const
{
    return m_pkMainWindow;
}

void Vorteq::setDownloadObjects(DownloadManager* p_pkManager, PasswordManager* p_pkPasswords)
{
    m_pkDownloadManager = p_pkManager;
    m_pkPasswordManager = p_pkPasswords;
}

void Vorteq::onStopSignal(int signal)
{
    // The stop counts from its line: every flash is cut before it is
    // written, so no flash, command or retry begins after it.
    haltFlashes();
    getLogHandler()->logMessage(Logger::INFO,
                                QStringLiteral("Stop requested by ") + StopSignals::signalName(signal));
    stop();
}

void Vorteq::onStopInsisted(int signal)
{
    haltFlashes();
    getLogHandler()->logMessage(Logger::WARNING,
                                QStringLiteral("Stop requested again by %1: the program ends now")
                                    .arg(StopSignals::signalName(signal)));
    // No wait for any step: every flash is cut, and each one that has no
    // result yet is recorded as cut now, as the shut-down's bound records it.
    if (m_pkFlashManager != nullptr) {
        m_pkFlashManager->stopAllRuns();
        m_pkFlashManager->recordCancelledFlashesAsCut();
        const int cut = m_pkFlashManager->runsCutByStop();
        if (cut > 0) {
            getLogHandler()->logMessage(Logger::WARNING, FlashManager::FLASHES_CUT_MESSAGE.arg(cut));
        }
    }
    ProgramEntry::endAtOnce(128 + signal, false);
}

void Vorteq::haltFlashes()
{
    if (m_pkFlashManager != nullptr) {
        // No device starts a flash any more, on demand or otherwise.
        m_pkFlashManager->setFlashManagerMode(FlashManager::ManualStart, FlashConfigurationPtr());
        m_pkFlashManager->haltAllRuns();
    }
}

void Vorteq::stop()
{
    if (m_bStopping) {
        return;
    }
    m_bStopping = true;
    haltFlashes();
    if (m_pkFlashManager != nullptr) {
        m_pkFlashManager->stopAllRuns();
    }
    // A console run that has already ended keeps its own code.
    const int ended = m_pkCli != nullptr ? m_pkCli->stop() : -1;
    // Only the runs that end as cancelled were cut: one that had finished its
    // commands just before the stop reports its own result.
    awaitCancelledRuns();
    const int cut = m_pkFlashManager != nullptr ? m_pkFlashManager->runsCutByStop() : 0;
    // The window run ends as its Exit ends it; the cut flashes are recorded
    // as cancelled in their result files.
    int code = cut > 0 && !m_bGui ? VtqErrorCode::ERR_FLASH_CANCELLED : VtqErrorCode::ERR_NONE;
    if (ended >= 0) {
        code = ended;
    }
    if (cut > 0) {
        getLogHandler()->logMessage(Logger::WARNING, FlashManager::FLASHES_CUT_MESSAGE.arg(cut));
    }
    terminate(code);
}

void Vorteq::awaitCancelledRuns()
{
    FlashManager* manager = m_pkFlashManager;
    if (manager == nullptr || !manager->hasCancelledRunsToReport()) {
        return;
    }
    // The bound counts from the first wait of this exit: a later one (the
    // shut-down after the stop) or one inside it (a stop signal while the
    // window waits after Exit) takes what is left of it.
    if (!m_bCancelledRunsAwaited) {
        m_bCancelledRunsAwaited = true;
        m_kCancelledRunsBound.setRemainingTime(kCancelledRunsWaitMs);
        getLogHandler()->logMessage(Logger::DEBUG,
                                    QStringLiteral("Waiting for the cancelled flashes to end ..."));
    }
    const qint64 left = m_kCancelledRunsBound.remainingTime();
    if (left > 0 && manager->hasCancelledRunsToReport()) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A run's report is queued here behind its result, so the result log
        // has written it when the last report is seen.
        connect(
            manager, &FlashManager::runReported, &loop,
            [&loop, manager]() {
                if (!manager->hasCancelledRunsToReport()) {
                    loop.quit();
                }
            },
            Qt::QueuedConnection);
        bound.start(static_cast<int>(left));
        if (manager->hasCancelledRunsToReport()) {
            loop.exec();
        }
    }
    QCoreApplication::processEvents();
    if (!manager->hasCancelledRunsToReport()) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Cancelled flashes ended"));
        return;
    }
    // The bound is spent and the program ends: what a cut flash is doing by
    // now no longer counts, and it is recorded as cut.
    const int recorded = manager->recordCancelledFlashesAsCut();
    getLogHandler()->logMessage(Logger::WARNING,
                                QStringLiteral("Cancelled flashes still running after %1 ms: %2 recorded as "
                                               "cancelled")
                                    .arg(kCancelledRunsWaitMs)
                                    .arg(recorded));
    // The exit waits for the engine no longer: what it still runs is left
    // to the end of the process, and nothing it logs from now on is shown.
    m_bEngineLeftRunning = true;
    unbindLogHandlers(*manager);
}

bool Vorteq::leavesWorkRunning() const
{
    return m_bEngineLeftRunning;
}

VtqErrorCode::VtqErrorCodeEnum Vorteq::terminate(int code)
{
    if (m_bTerminating) {
        // Reached from an event handled while the shut-down below waits: the
        // call under way ends the run with its own code.
        return static_cast<VtqErrorCode::VtqErrorCodeEnum>(code);
    }
    m_bTerminating = true;
    QCoreApplication::processEvents();
    qDebug("Vorteq::terminate()");
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Exiting Vorteq Lite"));
    MessageHandler::instance()->setMainTextEditLog(nullptr);

    // Before the connections are cut: a cancelled flash is recorded from its
    // report.
    awaitCancelledRuns();

    if (m_pkDeviceManager != nullptr) {
        disconnect(m_pkDeviceManager, nullptr, nullptr, nullptr);
    }
    if (m_pkFlashManager != nullptr) {
        disconnect(m_pkFlashManager, nullptr, nullptr, nullptr);
    }
    if (m_pkMainWindow != nullptr) {
        disconnect(m_pkMainWindow, nullptr, nullptr, nullptr);
    }
    if (m_pkCli != nullptr) {
        disconnect(m_pkCli, nullptr, nullptr, nullptr);
    }

    if (m_pkDeviceManager != nullptr) {
        m_pkDeviceManager->stopAllScanners();
    }

    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher != nullptr && dispatcher->hasPendingEvents()) {
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Processing pending events ..."));
        QCoreApplication::processEvents();
        getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Processing pending events OK"));
    }

    if (m_bGui && m_pkFlashManager != nullptr && m_pkFlashManager->isDeviceFlashing()) {
        m_pkFlashManager->stopFlash();
    }

    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Device Manager terminated"));
    getLogHandler()->logMessage(Logger::DEBUG, QStringLiteral("Flash Manager terminated"));
    m_bTerminating = false;
    // Before the event loop runs this does nothing: init() then ends the
    // start with the code.
    QCoreApplication::exit(code);
    m_iEndCode = code;
    return static_cast<VtqErrorCode::VtqErrorCodeEnum>(code);
}
