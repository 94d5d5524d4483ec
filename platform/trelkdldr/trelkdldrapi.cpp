#include "trelkdldrapi.h"

#include "StandInDownloader.h"
#include "TrelkControl.h"
#include "TrelkJournal.h"

#include <new>
#include <stdexcept>
#include <string>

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
    auto* standIn = static_cast<StandInDownloader*>(object);
    const bool throws = standIn != nullptr && standIn->control().deallocThrows();
    // The text is copied out first because the control belongs to the object deleted on the next
    // line.
    const std::string text = throws ? standIn->control().deallocText() : std::string();
    delete standIn;
    if (throws) {
        throw std::runtime_error(text);
    }
}
