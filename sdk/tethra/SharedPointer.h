// The shared pointer of the system: a QSharedPointer with a dynamicCast that
// keeps the pointer type of this family.
#pragma once

#include <QSharedPointer>

#include <cstddef>

template <class T> class SharedPointer : public QSharedPointer<T>
{
public:
    SharedPointer() = default;
    SharedPointer(std::nullptr_t) { }
    // Takes ownership; the object is deleted when the last holder lets go.
    explicit SharedPointer(T* object)
        : QSharedPointer<T>(object)
    {
    }
    // Takes ownership; deleter(object) runs instead of delete when the last
    // strong holder lets go.
    template <class Deleter>
    SharedPointer(T* object, Deleter deleter)
        : QSharedPointer<T>(object, deleter)
    {
    }
    SharedPointer(const QSharedPointer<T>& other)
        : QSharedPointer<T>(other)
    {
    }
    // From a pointer to a derived type, sharing its counts.
    template <class X>
    SharedPointer(const QSharedPointer<X>& other)
        : QSharedPointer<T>(other)
    {
    }

    // A pointer of type U on the same counts; empty when this pointer is
    // empty or the object is not a U.
    template <class U> SharedPointer<U> dynamicCast() const
    {
        return SharedPointer<U>(QSharedPointer<T>::template dynamicCast<U>());
    }
};

class Device;
typedef SharedPointer<Device> DevicePtr;
