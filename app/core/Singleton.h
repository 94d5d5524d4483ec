// The base of the process-wide single objects. A class T that must exist at
// most once derives Singleton<T>: constructing a second T while the first
// lives throws a SingletonException, and instance() returns the one T from
// anywhere. The template never creates the object: its owner does, and
// destroying it unregisters it.
//
// No lock guards the registration: each single object is created before any
// other thread looks it up, and destroyed after the last lookup.
//
// The registration holds the Singleton<T> part of the object: while this
// constructor and destructor run, the T around it does not exist yet or any
// more, so converting to T* there would name an object that is not there.
// instance() converts to the complete T, which exists between the two.
#pragma once

#include "SingletonException.h"

#include <string>
#include <typeinfo>

template <class T> class Singleton
{
public:
    // The registered object; throws when there is none.
    static T* instance()
    {
        if (ptr_ == nullptr) {
            throw notInitializedException();
        }
        return static_cast<T*>(ptr_);
    }

protected:
    Singleton()
    {
        if (ptr_ != nullptr) {
            throw doubleInstanceException();
        }
        ptr_ = this;
    }

    virtual ~Singleton()
    {
        if (ptr_ == this) {
            ptr_ = nullptr;
        }
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    // Each message is composed once per T, on the first failure of its kind.
    static const SingletonException& doubleInstanceException()
    {
        static const SingletonException exception(std::string("Double instanciation of ") + typeid(T).name()
                                                  + " singleton");
        return exception;
    }

    static const SingletonException& notInitializedException()
    {
        static const SingletonException exception(std::string("Try to access to a not initialized ")
                                                  + typeid(T).name() + " singleton");
        return exception;
    }

    static inline Singleton* ptr_ = nullptr;
};
