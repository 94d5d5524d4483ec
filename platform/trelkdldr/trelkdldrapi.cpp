#include "trelkdldrapi.h"

#include "StandInDownloader.h"
#include "TrelkControl.h"
#include "TrelkJournal.h"

#include <new>

trelkdldrapi::~trelkdldrapi() = default;

trelkdldrapi* trelkdldrapi_alloc(void)
{
    TrelkControl control = TrelkControl::fromEnvironment();
    if (control.allocNull()) {
        TrelkJournal::write(control.journal(), { "alloc", "null" });
        return nullptr;
    }
    TrelkJournal::write(control.journal(), { "alloc" });
    return new (std::nothrow) StandInDownloader(std::move(control));
}

void trelkdldrapi_dealloc(trelkdldrapi* object)
{
    // Every object comes from trelkdldrapi_alloc().
    delete static_cast<StandInDownloader*>(object);
}
