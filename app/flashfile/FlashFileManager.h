// One flash file held in memory: parameters, groups and configurations by
// key, the master command list in file order, the default configuration, the
// declared platforms, the build properties and the path it was read from.
// The editing operations keep every configuration's command slots aligned
// with the master list.
//
// The readers of the JSON flash-file versions and of the legacy XML version
// are static members: they check a document key by key (element by element),
// log the first refusal with the offending JSON object or XML element as
// context and either hand out a complete manager or a null pointer. The
// writer turns any manager into a version 3.0 document.
#pragma once

#include "DevicePlatform.h"
#include "DeviceState.h"
#include "FlashTypes.h"
#include "JsonObject.h"
#include "SharedPointer.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

#include <map>
#include <vector>

class FlashCommand;
class FlashConfiguration;
class FlashDevice2;
class FlashGroup;
class FlashParameter;
class FlashRunner;
class FlashVersion;
class QDomDocument;
class QIODevice;

class FlashFileManager : public QObject
{
    Q_OBJECT
public:
    FlashFileManager();
    ~FlashFileManager() override;

    const std::map<QString, QSharedPointer<FlashParameter>>& getParametersList() const
    {
        return m_kParameters;
    }
    const std::map<QString, QSharedPointer<FlashConfiguration>>& getConfigurationsList() const
    {
        return m_kConfigurations;
    }
    const std::vector<QSharedPointer<FlashCommand>>& getCommandList() const { return m_kCommands; }
    const std::map<QString, QSharedPointer<FlashGroup>>& getGroups() const { return m_kGroups; }
    const QList<DevicePlatform>& getPlatforms() const { return m_kPlatforms; }
    const QString& getFileInfo() const { return m_sFileInfo; }
    const QString& getPath() const { return m_sPath; }
    const QVariantMap& getBuildProperties() const { return m_kBuildProperties; }
    QSharedPointer<FlashConfiguration> getDefaultConfiguration() const { return m_kDefaultConfiguration; }
    QSharedPointer<FlashConfiguration> getConfiguration(const QString& p_sKey) const;
    QSharedPointer<FlashParameter> getParameter(const QString& p_sKey) const;

    void setFileInfo(const QString& p_sLabel);

    // ---- Editing (the flash-file editor, on its own manager) ----
    // Appends to the master list and a null slot to every configuration;
    // returns the new command's index.
    unsigned appendCommand(const QSharedPointer<FlashCommand>& p_kCommand);
    // Replaces the master entry only; the length appends; beyond does nothing.
    void setCommand(unsigned p_uIndex, const QSharedPointer<FlashCommand>& p_kCommand);
    bool removeCommand(unsigned p_uIndex);
    void swapCommands(unsigned p_uA, unsigned p_uB);
    // The configuration's back pointer must be this manager and its id new.
    bool addConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    // Refuses the default configuration and objects the manager does not hold.
    bool removeConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    void setDefaultConfiguration(const QSharedPointer<FlashConfiguration>& p_kConfiguration);
    // Inserts or replaces the parameter here and in every configuration.
    void setParameter(const QSharedPointer<FlashParameter>& p_kParameter);
    // Refuses a key that a command of the master list references.
    bool removeParameter(const QString& p_sKey);

    // ---- Execution (FlashTypes::FlashStatus) ----
    int executeConfiguration(const SharedPointer<FlashRunner>& p_kRunner,
                             const SharedPointer<FlashDevice2>& p_kDevice, const QString& p_sKey) const;
    int executeDefaultConfiguration(const SharedPointer<FlashRunner>& p_kRunner,
                                    const SharedPointer<FlashDevice2>& p_kDevice) const;

    // One line per configuration: "conf[id] name=name[, description=text]".
    QString getFlashConfigurationDetails() const;
    // An independent copy; only the parameter objects are shared.
    QSharedPointer<FlashFileManager> clone() const;
    // A copy with lists and configurations of its own that shares the
    // command, group and parameter objects: an edit that adds, replaces,
    // moves or removes commands, parameters or choices can be tried on it
    // without touching this file, one that changes a shared object cannot.
    QSharedPointer<FlashFileManager> cloneSharingCommands() const;

    // ---- Writer ----
    // The whole manager as a version 3.0 document; file options are written
    // relative to p_sDir (absolute when it is empty).
    JsonObject toJson(const QString& p_sDir) const;
    // The same document written to the device; false when it cannot be written.
    bool toJson(const QString& p_sDir, QIODevice& p_kDevice) const;

    // ---- Loading ----
    // A reader of one JSON flash-file version: (folder of the file, document,
    // version, check flag).
    typedef QSharedPointer<FlashFileManager> (*JsonParser)(const QString& p_sDir, const JsonObject& p_kRoot,
                                                           const FlashVersion& p_kVersion, bool p_bCheck);
    typedef std::map<QString, JsonParser> JsonParsersMap;

    // The reader of each JSON version text, matched exactly.
    static const JsonParsersMap ms_kJSonParsersMap;
    static JsonParsersMap initJsonParsers();

    // A reader of one XML flash-file version: (folder of the file, document,
    // version, check flag).
    typedef QSharedPointer<FlashFileManager> (*XmlParser)(const QString& p_sDir,
                                                          const QDomDocument& p_kDocument,
                                                          const FlashVersion& p_kVersion, bool p_bCheck);
    typedef std::map<QString, XmlParser> XmlParsersMap;

    // The reader of each XML version text, matched exactly.
    static const XmlParsersMap ms_kXMLParsersMap;
    static XmlParsersMap initXMLParsers();

    // The two commands the XML reader makes itself are built through
    // constructors that the command kinds hand over when they register
    // (the model does not link them). Each returns a new command that the
    // caller owns, or null. Until one is handed over, an XML file that needs
    // its command is refused.
    typedef FlashCommand* (*TrelkCommandConstructor)(const QString& p_sIfwi, const QString& p_sIfwiDnx,
                                                     const QString& p_sOs, const QString& p_sOsDnx,
                                                     const QString& p_sGpFlag, const QString& p_sXxrDnx,
                                                     const QString& p_sSoftFuse, bool p_bWipeIfwi);
    typedef FlashCommand* (*WaitForDeviceCommandConstructor)(DeviceState p_eState,
                                                             unsigned long long p_uTimeoutMs,
                                                             const QString& p_sDescription);
    // A null constructor takes the handed-over one back.
    static void setTrelkCommandConstructor(TrelkCommandConstructor p_pfConstructor);
    static void setWaitForDeviceCommandConstructor(WaitForDeviceCommandConstructor p_pfConstructor);

    // Opens the file read-only and loads it; on success the manager's path
    // is the file name. With p_bCheck every configuration is validated.
    static QSharedPointer<FlashFileManager> loadFromFile(const QString& p_sFileName, bool p_bCheck);
    // A JSON flash file whose content the caller has already read from it
    // (the file-type check reads it whole): loaded as loadFromFile loads the
    // file, without reading it again.
    static QSharedPointer<FlashFileManager> loadFromFile(const QString& p_sFileName,
                                                         const JsonObject& p_kRoot, bool p_bCheck);
    // Loads from the device's current position, as XML first, then as JSON;
    // the device must be open for reading.
    static QSharedPointer<FlashFileManager> loadFromDevice(const QString& p_sDir, QIODevice& p_kDevice,
                                                           bool p_bCheck);
    // Loads the bytes as JSON first, then as XML.
    static QSharedPointer<FlashFileManager> loadFromMemory(const QString& p_sDir, const QByteArray& p_kData,
                                                           bool p_bCheck);
    // A document already parsed into a variant map.
    static QSharedPointer<FlashFileManager> loadFromVariant(const QString& p_sDir, const QVariant& p_kContent,
                                                            bool p_bCheck);
    // Checks "flash" and "version" and hands the document to its version's reader.
    static QSharedPointer<FlashFileManager> loadFromJson(const QString& p_sDir, const JsonObject& p_kRoot,
                                                         bool p_bCheck);
    // Versions 2.0, 2.1 and 2.2; a 2.0 file using a later start state is read as 2.1.
    static QSharedPointer<FlashFileManager> loaderV2p0(const QString& p_sDir, const JsonObject& p_kRoot,
                                                       const FlashVersion& p_kVersion, bool p_bCheck);
    static QSharedPointer<FlashFileManager> loaderV3p0(const QString& p_sDir, const JsonObject& p_kRoot,
                                                       const FlashVersion& p_kVersion, bool p_bCheck);
    // Checks the root element of an XML document and hands it to its version's reader.
    static QSharedPointer<FlashFileManager> loadFromDom(const QString& p_sDir,
                                                        const QDomDocument& p_kDocument, bool p_bCheck);
    // The legacy XML version "1" / "1.0": files become file parameters, the
    // FRU variants (or one default) the configurations, command lines
    // commands of the registry run by every configuration.
    static QSharedPointer<FlashFileManager> loaderV1p0(const QString& p_sDir, const QDomDocument& p_kDocument,
                                                       const FlashVersion& p_kVersion, bool p_bCheck);

    // ---- Section readers ----
    // Each reads one JSON object, logs its first refusal with context and
    // answers false; the output is meaningful only when it answers true.
    typedef bool (*ParameterReader)(const JsonObject& p_kObject, const QString& p_sKey,
                                    const FlashVersion& p_kVersion, const QString& p_sDir,
                                    QSharedPointer<FlashParameter>& p_kParameter);
    typedef bool (*ConfigurationReader)(
        const JsonObject& p_kObject, const QString& p_sKey,
        const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
        const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups, bool& p_bDefault,
        QSharedPointer<FlashConfiguration>& p_kConfiguration);
    typedef bool (*CommandReader)(const JsonObject& p_kObject, const FlashVersion& p_kVersion,
                                  std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                  QSet<QString>& p_kRestriction, QSharedPointer<FlashCommand>& p_kCommand);
    typedef bool (*GroupReader)(const JsonObject& p_kObject, const QString& p_sKey,
                                QSharedPointer<FlashGroup>& p_kGroup);

    static bool loadGroupV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                              QSharedPointer<FlashGroup>& p_kGroup);
    static bool loadGroupV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                              QSharedPointer<FlashGroup>& p_kGroup);
    // Types "file", "temporary_file" and "string".
    static bool loadParameterV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                                  const FlashVersion& p_kVersion, const QString& p_sDir,
                                  QSharedPointer<FlashParameter>& p_kParameter);
    // Adds the type "variable".
    static bool loadParameterV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                                  const FlashVersion& p_kVersion, const QString& p_sDir,
                                  QSharedPointer<FlashParameter>& p_kParameter);
    // Versions 2.x: the state names of p_eStates; "documentation" read only
    // when p_bDocumentation is set.
    template <FlashTypes::StateMapVersion p_eStates, bool p_bDocumentation>
    static bool loadConfigurationV2p0(const JsonObject& p_kObject, const QString& p_sKey,
                                      const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                                      const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                      bool& p_bDefault, QSharedPointer<FlashConfiguration>& p_kConfiguration);
    static bool loadConfigurationV3p0(const JsonObject& p_kObject, const QString& p_sKey,
                                      const std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
                                      const std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                      bool& p_bDefault, QSharedPointer<FlashConfiguration>& p_kConfiguration);
    // An entry with an empty "restrict" list answers true with a null command.
    static bool loadCommandV2p0(const JsonObject& p_kObject, const FlashVersion& p_kVersion,
                                std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                QSet<QString>& p_kRestriction, QSharedPointer<FlashCommand>& p_kCommand);
    static bool loadCommandV3p0(const JsonObject& p_kObject, const FlashVersion& p_kVersion,
                                std::map<QString, QSharedPointer<FlashGroup>>& p_kGroups,
                                QSet<QString>& p_kRestriction, QSharedPointer<FlashCommand>& p_kCommand);

    // The common reader of every JSON version, over its section readers.
    template <ParameterReader p_pfParameter, ConfigurationReader p_pfConfiguration, CommandReader p_pfCommand,
              GroupReader p_pfGroup>
    static QSharedPointer<FlashFileManager> loaderTemplateV2V3(const QString& p_sDir,
                                                               const JsonObject& p_kRoot,
                                                               const FlashVersion& p_kVersion, bool p_bCheck);

protected:
    // For the readers, which fill a new manager.
    void setPath(const QString& p_sPath);
    void setPlatforms(const QList<DevicePlatform>& p_kPlatforms);
    void setBuildProperties(const QVariantMap& p_kProperties);
    void setGroup(const QSharedPointer<FlashGroup>& p_kGroup);

private:
    // Gives the copy, whose commands and groups are in place, a copy of each
    // configuration bound to them, the parameters and the file's details.
    void copyConfigurationsTo(const QSharedPointer<FlashFileManager>& p_kCopy) const;
    // A new manager taking what a reader read, its configurations bound to it.
    static QSharedPointer<FlashFileManager>
    makeLoaded(std::map<QString, QSharedPointer<FlashParameter>>& p_kParameters,
               std::map<QString, QSharedPointer<FlashConfiguration>>& p_kConfigurations,
               std::vector<QSharedPointer<FlashCommand>>& p_kCommands,
               const QSharedPointer<FlashConfiguration>& p_kDefaultConfiguration,
               const QVariantMap& p_kBuildProperties);

    std::map<QString, QSharedPointer<FlashParameter>> m_kParameters;
    std::map<QString, QSharedPointer<FlashConfiguration>> m_kConfigurations;
    std::vector<QSharedPointer<FlashCommand>> m_kCommands;
    std::map<QString, QSharedPointer<FlashGroup>> m_kGroups;
    QSharedPointer<FlashConfiguration> m_kDefaultConfiguration;
    QList<DevicePlatform> m_kPlatforms;
    QString m_sFileInfo;
    QString m_sPath;
    QVariantMap m_kBuildProperties;
};
