// Deferred deletion of shared objects. A pointer made by adopt() does not
// delete its object when the last holder lets go: the object is parked and
// deleted by the next collect(), on the thread that calls it. Once the
// collector is gone, objects are deleted as soon as their last holder lets go.
#pragma once

#include "SharedPointer.h"

#include <QMutex>
#include <QMutexLocker>

#include <set>

template <class T> class GarbageCollector
{
public:
    // The record the collector and every deleter share. It outlives the
    // collector while adopted objects are still held.
    struct GarbageCollectorData
    {
        QMutex mutex;
        std::set<T*> liveObjects; // handed out, still strongly held
        std::set<T*> releasedObjects; // last holder gone, waiting for collect()
        bool collectorGone = false;
    };

    // The custom deleter of every pointer the collector hands out.
    class GarbageCollectorDataCB
    {
    public:
        explicit GarbageCollectorDataCB(GarbageCollectorData* data)
            : m_data(data)
        {
        }

        void operator()(T* object) const
        {
            std::set<T*> toDelete;
            bool freeRecord = false;
            {
                QMutexLocker locker(&m_data->mutex);
                if (m_data->liveObjects.erase(object) != 0) {
                    m_data->releasedObjects.insert(object);
                } else {
                    // Not one of ours: nobody else will delete it.
                    toDelete.insert(object);
                }
                if (m_data->collectorGone) {
                    toDelete.insert(m_data->releasedObjects.begin(), m_data->releasedObjects.end());
                    m_data->releasedObjects.clear();
                    freeRecord = m_data->liveObjects.empty();
                }
            }
            // Objects are deleted outside the mutex: a destructor may drop
            // further pointers of this collector.
            for (T* released : toDelete) {
                delete released;
            }
            if (freeRecord) {
                delete m_data;
            }
        }

    private:
        GarbageCollectorData* m_data;
    };

    GarbageCollector()
        : m_data(new GarbageCollectorData)
    {
    }

    virtual ~GarbageCollector()
    {
        std::set<T*> toDelete;
        bool freeRecord = false;
        {
            QMutexLocker locker(&m_data->mutex);
            m_data->collectorGone = true;
            toDelete.swap(m_data->releasedObjects);
            freeRecord = m_data->liveObjects.empty();
        }
        for (T* released : toDelete) {
            delete released;
        }
        // Otherwise the deleter of the last object still held frees it.
        if (freeRecord) {
            delete m_data;
        }
    }

    GarbageCollector(const GarbageCollector&) = delete;
    GarbageCollector& operator=(const GarbageCollector&) = delete;

    // Hands out the first strong holder of object. A null object gives an
    // empty pointer.
    SharedPointer<T> adopt(T* object)
    {
        if (object == nullptr) {
            return SharedPointer<T>();
        }
        {
            QMutexLocker locker(&m_data->mutex);
            m_data->liveObjects.insert(object);
        }
        return SharedPointer<T>(object, GarbageCollectorDataCB(m_data));
    }

    // The objects handed out that still have a strong holder. The pointers
    // stay valid until the next collect() or the collector's destruction,
    // so only the thread that runs those may use them.
    std::set<T*> liveObjects() const
    {
        QMutexLocker locker(&m_data->mutex);
        return m_data->liveObjects;
    }

    // Deletes every object whose last holder has gone since the last call.
    void collect()
    {
        std::set<T*> toDelete;
        {
            QMutexLocker locker(&m_data->mutex);
            toDelete.swap(m_data->releasedObjects);
        }
        for (T* released : toDelete) {
            delete released;
        }
    }

private:
    GarbageCollectorData* m_data;
};
