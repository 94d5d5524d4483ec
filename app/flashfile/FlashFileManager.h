// One flash file held in memory: parameters, groups and configurations by
// key, the master command list in file order, the default configuration, the
// declared platforms, the build properties and the path it was read from.
// The editing operations keep every configuration's command slots aligned
// with the master list.
//
// The readers of the flash-file versions and the JSON writer are added by the
// flash-file reading and writing layer; they fill the fields below through
// the protected setters.
#pragma once

#include "DevicePlatform.h"
#include "SharedPointer.h"

#include <QList>
#include <QObject>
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

protected:
    // For the readers, which fill a new manager.
    void setPath(const QString& p_sPath);
    void setPlatforms(const QList<DevicePlatform>& p_kPlatforms);
    void setBuildProperties(const QVariantMap& p_kProperties);
    void setGroup(const QSharedPointer<FlashGroup>& p_kGroup);

private:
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
