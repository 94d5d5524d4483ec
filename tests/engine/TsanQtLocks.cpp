// Under ThreadSanitizer only: the toolkit's library is not instrumented, so
// the sanitizer does not see the ordering of its read-write locks and mutexes
// and reports every access guarded by one as a race. This file interposes
// their out-of-line operations in the test executable (and the waits on a
// condition, which release and take the lock inside the library), calls the
// toolkit's own and tells the sanitizer what each did. It compiles to nothing
// otherwise.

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

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    using Operation = void (*)(QMutex*);
    static const Operation operation = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN6QMutex4lockEv"));
    operation(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    using Operation = bool (*)(QMutex*, int);
    static const Operation operation = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN6QMutex7tryLockEi"));
    const bool locked = operation(this, timeout);
    if (locked) {
        __tsan_acquire(this);
    }
    return locked;
}

void QMutex::unlock() noexcept
{
    using Operation = void (*)(QMutex*);
    static const Operation operation = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN6QMutex6unlockEv"));
    __tsan_release(this);
    operation(this);
}

bool QWaitCondition::wait(QMutex* lock, QDeadlineTimer deadline)
{
    using Operation = bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer);
    static const Operation operation
        = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer"));
    __tsan_release(lock);
    const bool woken = operation(this, lock, deadline);
    __tsan_acquire(lock);
    return woken;
}

bool QWaitCondition::wait(QMutex* lock, unsigned long time)
{
    using Operation = bool (*)(QWaitCondition*, QMutex*, unsigned long);
    static const Operation operation
        = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN14QWaitCondition4waitEP6QMutexm"));
    __tsan_release(lock);
    const bool woken = operation(this, lock, time);
    __tsan_acquire(lock);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, QDeadlineTimer deadline)
{
    using Operation = bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer);
    static const Operation operation = reinterpret_cast<Operation>(
        dlsym(RTLD_NEXT, "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer"));
    __tsan_release(lock);
    const bool woken = operation(this, lock, deadline);
    __tsan_acquire(lock);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, unsigned long time)
{
    using Operation = bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long);
    static const Operation operation
        = reinterpret_cast<Operation>(dlsym(RTLD_NEXT, "_ZN14QWaitCondition4waitEP14QReadWriteLockm"));
    __tsan_release(lock);
    const bool woken = operation(this, lock, time);
    __tsan_acquire(lock);
    return woken;
}

#endif
