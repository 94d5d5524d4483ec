// Under ThreadSanitizer only: the toolkit's library is not instrumented, so
// the sanitizer does not see the ordering its locks give and reports every
// access guarded by one as a race. This file interposes the out-of-line
// operations of the read-write lock, the mutex and the wait condition (which
// releases and takes its lock again inside the library) in the test
// executable, calls the toolkit's own and tells the sanitizer what each did.
// It compiles to nothing otherwise.

#if defined(__SANITIZE_THREAD__)

#include <QDeadlineTimer>
#include <QMutex>
#include <QReadWriteLock>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

namespace {

using LockOperation = void (*)(QReadWriteLock*);

LockOperation toolkitOperation(const char* p_pcSymbol)
{
    return reinterpret_cast<LockOperation>(dlsym(RTLD_NEXT, p_pcSymbol));
}

// The toolkit's own function of that symbol, as the given type.
template <class Function> Function toolkit(const char* p_pcSymbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, p_pcSymbol));
}

} // namespace

void QReadWriteLock::lockForRead()
{
    static const LockOperation operation = toolkitOperation("_ZN14QReadWriteLock11lockForReadEv");
    operation(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    static const LockOperation operation = toolkitOperation("_ZN14QReadWriteLock12lockForWriteEv");
    operation(this);
    __tsan_acquire(this);
}

void QReadWriteLock::unlock()
{
    static const LockOperation operation = toolkitOperation("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    operation(this);
}

void QMutex::lock()
{
    static const auto operation = toolkit<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    operation(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int p_iTimeout)
{
    static const auto operation = toolkit<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = operation(this, p_iTimeout);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

void QMutex::unlock()
{
    static const auto operation = toolkit<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    operation(this);
}

bool QWaitCondition::wait(QMutex* p_pkMutex, QDeadlineTimer p_kDeadline)
{
    static const auto operation = toolkit<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(p_pkMutex);
    const bool woken = operation(this, p_pkMutex, p_kDeadline);
    __tsan_acquire(p_pkMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* p_pkMutex, unsigned long p_ulTime)
{
    static const auto operation
        = toolkit<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(p_pkMutex);
    const bool woken = operation(this, p_pkMutex, p_ulTime);
    __tsan_acquire(p_pkMutex);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* p_pkLock, QDeadlineTimer p_kDeadline)
{
    static const auto operation = toolkit<bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    __tsan_release(p_pkLock);
    const bool woken = operation(this, p_pkLock, p_kDeadline);
    __tsan_acquire(p_pkLock);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* p_pkLock, unsigned long p_ulTime)
{
    static const auto operation = toolkit<bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long)>(
        "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    __tsan_release(p_pkLock);
    const bool woken = operation(this, p_pkLock, p_ulTime);
    __tsan_acquire(p_pkLock);
    return woken;
}

#endif
