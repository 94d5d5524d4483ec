// The layer through which one evaluation of a run's scripts sees the engine's
// global object. Every object reachable from the global object other than a
// function (the global object itself, "$", its level objects, Math, ...) is
// seen through a layer object of the evaluation: reading gives the object's
// own properties, and whatever the script writes, adds or deletes is kept in
// the layer and never reaches the object. Dropping the layer's changes gives
// the next evaluation the global object as the engine data built it, at the
// cost of what the script changed instead of a copy of everything it might
// have changed.
//
// As with a copy of the global object: a read-only property stays as it is,
// an undeletable one stays, an object met twice (Warn and Warning of "$") is
// one layer object, functions and whatever is reachable only through them are
// shared with the engine's global object, and a QObject is seen through a
// wrapper of the evaluation.
#pragma once

#include <QHash>
#include <QScriptClass>
#include <QScriptValue>
#include <QString>

#include <vector>

class FlashScriptLayer : public QScriptClass
{
public:
    explicit FlashScriptLayer(QScriptEngine* p_pkEngine);
    ~FlashScriptLayer() override;

    // Starts a new evaluation: the changes of the last one are dropped, and
    // the layer object of the global object is returned.
    QScriptValue begin(const QScriptValue& p_kGlobal);

    QueryFlags queryProperty(const QScriptValue& p_kObject, const QScriptString& p_kName, QueryFlags p_eFlags,
                             uint* p_pId) override;
    QScriptValue property(const QScriptValue& p_kObject, const QScriptString& p_kName, uint p_uId) override;
    void setProperty(QScriptValue& p_kObject, const QScriptString& p_kName, uint p_uId,
                     const QScriptValue& p_kValue) override;
    QScriptValue::PropertyFlags propertyFlags(const QScriptValue& p_kObject, const QScriptString& p_kName,
                                              uint p_uId) override;
    QScriptClassPropertyIterator* newIterator(const QScriptValue& p_kObject) override;
    QString name() const override;

    // What a layer object holds: the object it shows and the script's
    // changes to it, by name, with the names the script added in their
    // order.
    struct Change
    {
        QScriptValue value;
        QScriptValue::PropertyFlags flags;
        bool deleted;
    };
    struct Layer
    {
        QScriptValue base;
        QHash<QString, Change> changes;
        std::vector<QString> added;
    };

private:
    // The value as the evaluation sees it: an object other than a function
    // through its layer object.
    QScriptValue seen(const QScriptValue& p_kValue);
    Layer* layerOf(const QScriptValue& p_kObject);

    // The layer objects of this evaluation, by their own id, and by the id
    // of the object they show.
    QHash<qint64, Layer> m_kLayers;
    QHash<qint64, QScriptValue> m_kLayerOfBase;
};
