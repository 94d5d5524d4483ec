// A declared parameter of a flash file: its kind, key, display name and its
// options by option id.
#pragma once

#include "JsonObject.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <map>

class FlashParameterValue;
class FlashParameterValueFile;
class FlashParameterValueString;
class FlashParameterValueTemporaryFile;

class FlashParameter : public QObject
{
    Q_OBJECT
public:
    enum Type
    {
        File = 0,
        TemporaryFile = 1,
        String = 2,
        Variable = 3
    };

    // A parameter without options.
    FlashParameter(Type p_eType, const QString& p_sKey, const QString& p_sName);
    // Typed parameters that take ownership of every option of the map.
    FlashParameter(const QString& p_sKey, const QString& p_sName,
                   const std::map<QString, FlashParameterValueFile*>& p_kOptions);
    FlashParameter(const QString& p_sKey, const QString& p_sName,
                   const std::map<QString, FlashParameterValueTemporaryFile*>& p_kOptions);
    FlashParameter(const QString& p_sKey, const QString& p_sName,
                   const std::map<QString, FlashParameterValueString*>& p_kOptions);
    ~FlashParameter() override;

    // The options by option id.
    virtual const std::map<QString, QSharedPointer<FlashParameterValue>>& getValues() const;
    // The only option; null when the parameter has none or several.
    virtual QSharedPointer<FlashParameterValue> getValue() const;
    // The option of exactly that id; null when absent.
    virtual QSharedPointer<FlashParameterValue> getValue(const QString& p_sOptionId) const;
    // A new parameter holding copies of every option.
    virtual QSharedPointer<FlashParameter> clone() const;
    // {"type", "name", "options"}; an empty object without options.
    virtual JsonObject toJson(const QString& p_sDir) const;

    Type getType() const { return m_eType; }
    const QString& getId() const { return m_sKey; }
    const QString& getName() const { return m_sName; }

    // The JSON name of a type ("file", "temporary_file", "string", "variable").
    static QString getTypeName(Type p_eType);

protected:
    // Enters an option under its id; used by the constructors and by variables.
    void insertValue(const QString& p_sOptionId, const QSharedPointer<FlashParameterValue>& p_kValue);

private:
    Type m_eType;
    QString m_sKey;
    QString m_sName;
    std::map<QString, QSharedPointer<FlashParameterValue>> m_kOptions;
};
