// The settings of artifact servers: a version, texts and lists, the servers
// by name in two maps, free-form values and a list of text pairs. Nothing
// fills or reads it yet; it is built empty and releases what it holds.
#pragma once

#include "FlashVersion.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

class ArtifactoryConfig
{
public:
    // One artifact server, shared between the maps that name it and deleted
    // with the last of them.
    struct ArtifactoryServer
    {
        QString name;
        QString url;
        int32_t port = 0;
        QString repository;
    };
    typedef QSharedPointer<ArtifactoryServer> ServerPtr;

    ArtifactoryConfig();
    ~ArtifactoryConfig();

    FlashVersion version;
    QString name;
    QString description;
    QString defaultServer;
    QStringList repositories;
    QStringList mirrors;
    QMap<QString, ServerPtr> servers;
    QMap<QString, ServerPtr> fallbackServers;
    QString downloadFolder;
    QVariantMap properties;
    QString userName;
    QVariantMap headers;
    QVariantMap options;
    QList<QPair<QString, QString>> pathMappings;
};
