/*
 * Holds the four names of one SPID entry, with a validity flag fixed at construction and only read
 * afterwards.
 */
#include "SpidResponse.h"

// The default response, as returned for an unknown SPID, is not valid and has empty names.
SpidResponse::SpidResponse()
    : m_valid(false)
{
}

// The response is valid only when all four names are non-empty, so an entry whose hardware name is
// empty is still returned by getSpid but reports not valid.
SpidResponse::SpidResponse(const QString& vendor, const QString& platform, const QString& product,
                           const QString& hardware)
    : m_valid(!vendor.isEmpty() && !platform.isEmpty() && !product.isEmpty() && !hardware.isEmpty())
    , m_vendorName(vendor)
    , m_platformName(platform)
    , m_productName(product)
    , m_hardwareName(hardware)
{
}

SpidResponse::SpidResponse(const SpidResponse& other) = default;

SpidResponse& SpidResponse::operator=(const SpidResponse& other) = default;

SpidResponse::~SpidResponse() = default;

bool SpidResponse::isValid() const
{
    return m_valid;
}

const QString& SpidResponse::getVendorName() const
{
    return m_vendorName;
}

const QString& SpidResponse::getPlatformName() const
{
    return m_platformName;
}

const QString& SpidResponse::getProductName() const
{
    return m_productName;
}

const QString& SpidResponse::getHardwareName() const
{
    return m_hardwareName;
}
