// The names a SPID database gives one SPID: vendor, platform family, product
// line and hardware.
#pragma once

#include "tethra_export.h"

#include <QString>

class TETHRA_EXPORT SpidResponse
{
public:
    // Not valid, null names.
    SpidResponse();
    // Valid when all four names are non-empty.
    SpidResponse(const QString& vendor, const QString& platform, const QString& product,
                 const QString& hardware);
    SpidResponse(const SpidResponse& other);
    SpidResponse& operator=(const SpidResponse& other);
    ~SpidResponse();

    bool isValid() const;
    const QString& getVendorName() const;
    const QString& getPlatformName() const;
    const QString& getProductName() const;
    const QString& getHardwareName() const;

private:
    bool m_valid;
    QString m_vendorName;
    QString m_platformName;
    QString m_productName;
    QString m_hardwareName;
};
