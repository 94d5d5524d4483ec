// Under ThreadSanitizer only: the toolkit's library is not instrumented, so
// the sanitizer does not see the read-write locks' ordering and reports every
// access guarded by one as a race. This file interposes the lock's three
// out-of-line operations in the test executable, calls the toolkit's own and
// tells the sanitizer what each did. It compiles to nothing otherwise.

#if defined(__SANITIZE_THREAD__)

#include <QReadWriteLock>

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

#endif
