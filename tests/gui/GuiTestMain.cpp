// The main function of the tests of the graphical classes: one QApplication
// for the process, with what the programs' start-up gives it before a window
// is built (name, version, the properties windows read by name, the
// external-tool registry and the command kinds, the images and fonts), and a
// test fails on any toolkit warning about its wiring.

#include "QtWiringWarnings.h"
#include "TestMain.h"

#include <CommandRegistration.h>
#include <ExternalToolManager.h>
#include <FlashUtils.h>
#include <GuiSetup.h>
#include <VorteqLib.h>

#include <QApplication>
#include <QChar>

namespace {

// The registry and the command kinds, as the programs' entry body makes them
// before anything can load a flash file.
class ToolRegistryEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        FlashUtils::m_pkManager = new ExternalToolManager();
        CommandRegistration::initFactories();
    }
    void TearDown() override
    {
        delete FlashUtils::m_pkManager;
        FlashUtils::m_pkManager = nullptr;
    }
};

// Name, version and the properties the windows read by name, as the
// programs' start-up sets them.
void setIdentity(QApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("Corvane") + QChar(0x00AE)
                                         + QStringLiteral(" Vorteq Lite"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(VorteqLib::getVersion()));
    app.setProperty("APP_FULL_VERSION", QCoreApplication::applicationVersion());
    app.setProperty("APP_ARCH", QStringLiteral("x64"));
    app.setProperty("APP_BUILD_TIME", QStringLiteral("Thursday October 15th 2015, 13:55:27 UTC"));
    app.setProperty("APP_BUILD_TIMESTAMP", 1444917327.0);
    app.setProperty("FONT_SIZE_GENERAL", 11);
    app.setProperty("FONT_SIZE_DEVICE_WIDGET", 10);
    app.setProperty("FONT_SIZE_LOG_BUTTON", 11);
    app.setProperty("FONT_SIZE_TOOL_BUTTON", 11);
    app.setProperty("FONT_SIZE_ABOUT", 11);
    app.setProperty("FONT_SIZE_AUTOUPDATE", 11);
    app.setProperty("FONT_SIZE_LOGGER", 11);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::AddGlobalTestEnvironment(new ToolRegistryEnvironment);
    vqtest::failOnQtWiringWarnings();
    return vqtest::runTests(argc, argv,
                            [](int& count, char** arguments) -> std::unique_ptr<QCoreApplication> {
                                auto app = std::make_unique<QApplication>(count, arguments);
                                setIdentity(*app);
                                GuiSetup::init();
                                return app;
                            });
}
