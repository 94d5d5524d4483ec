#include "ProcessToolRegistry.h"

#include "FuzzSupport.h"

#include <CommandRegistration.h>
#include <ExternalToolManager.h>
#include <FlashCommand.h>
#include <FlashUtils.h>

#include <QMap>
#include <QString>
#include <QStringList>

namespace {

// Only probes whether a kind is registered; never called.
FlashCommand* probeFactory(const FlashVersion&, const JsonObject&)
{
    return nullptr;
}

} // namespace

namespace fuzz {

ProcessToolRegistry::ProcessToolRegistry()
{
    static const bool s_bKinds = [] {
        CommandRegistration::initFactories();
        return true;
    }();
    (void)s_bKinds;
    m_pkRegistry = new ExternalToolManager(workFolder());
    FlashUtils::m_pkManager = m_pkRegistry;
}

ProcessToolRegistry::~ProcessToolRegistry()
{
    FlashUtils::m_pkManager = nullptr;
    const QMap<QString, QString> tools = m_pkRegistry->getTools();
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it) {
        m_pkRegistry->removeTool(it.key());
    }
    delete m_pkRegistry;
    // A user tool under the id of a built-in kind replaced it, and removing
    // the tool removed the kind.
    CommandRegistration::initFactories();
}

void ProcessToolRegistry::check() const
{
    const QMap<QString, QString> tools = m_pkRegistry->getTools();
    for (const char* id : { "adb", "fastboot", "dfuDownloader", "jlinkDownloader" }) {
        if (!tools.contains(QLatin1String(id))) {
            fail("a standard tool is missing from the registry once the settings are loaded");
        }
    }
    for (auto it = tools.constBegin(); it != tools.constEnd(); ++it) {
        if (!ExternalToolManager::isValidToolId(it.key())) {
            fail("a key the load should have refused is a tool of the registry");
        }
    }
    const QMap<QString, QString> external = m_pkRegistry->getExternalTools();
    for (auto it = external.constBegin(); it != external.constEnd(); ++it) {
        // The whole id, as flash files look it up.
        if (FlashCommand::addCommandFactory(it.key(), &probeFactory)) {
            FlashCommand::removeCommandFactory(it.key());
            fail("a user tool of the settings is not a command kind");
        }
    }
}

} // namespace fuzz
