#include "JTagDeviceFilter.h"

namespace {

QRegExp namePattern(const char* pattern)
{
    return QRegExp(QLatin1String(pattern), Qt::CaseInsensitive, QRegExp::RegExp2);
}

// A QRegExp keeps the state of its last match, so each test matches on a
// copy: one filter may serve several scanner threads.
bool found(const QRegExp& pattern, const QString& text)
{
    QRegExp matcher(pattern);
    return matcher.indexIn(text) != -1;
}

} // namespace

JTagDeviceFilter::JTagDeviceFilter()
    : m_vendorPatternA(namePattern("TinCanTools"))
    , m_productPatternA(namePattern("Flyswatter"))
    , m_vendorPatternB(namePattern("Corvane"))
    , m_productPatternB(namePattern("Kestrune"))
{
}

JTagDeviceFilter::~JTagDeviceFilter() = default;

void JTagDeviceFilter::filterDevices(std::list<DummyDevice>& in, std::list<DummyDevice>& out,
                                     DeviceFilterData* /*data*/) const
{
    claimUsbEntries(
        in, out, [this](const DummyDevice& entry) { return isKnownProbe(entry); }, Generic, Pos);
}

bool JTagDeviceFilter::isKnownProbe(const DummyDevice& entry) const
{
    if (entry.vendorId == 0x15BA) {
        return entry.productId == 0x002B;
    }
    if (entry.vendorId != 0x0403 || entry.productId != 0x6010) {
        return false;
    }
    // Several probes share this id; their names tell them apart. A vendor
    // that matches the first pattern is taken only with its own product.
    if (found(m_vendorPatternA, entry.vendorName)) {
        return found(m_productPatternA, entry.productName);
    }
    return found(m_vendorPatternB, entry.vendorName) && found(m_productPatternB, entry.productName);
}
