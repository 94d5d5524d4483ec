#include "SpidDatabase.h"

#include "XmlNesting.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>

namespace {

const char kFailurePrefix[] = "Fail to load SPID database : ";

// The low 16 bits of a hexadecimal "id" attribute.
bool readId(const QDomElement& element, unsigned short& id)
{
    bool ok = false;
    const qulonglong value = element.attribute(QStringLiteral("id")).toULongLong(&ok, 16);
    if (ok) {
        id = static_cast<unsigned short>(value & 0xFFFF);
    }
    return ok;
}

bool hasIdAndName(const QDomElement& element)
{
    return element.hasAttribute(QStringLiteral("id")) && element.hasAttribute(QStringLiteral("name"));
}

// One level of the file: what to say when an element lacks its attributes
// and when its id is not hexadecimal.
struct Level
{
    const char* tag;
    const char* formatFailure;
    const char* idFailure;
};

const Level kVendorLevel = { "vendor", "Invalid vendor format", "Invalid vendor ID format" };
const Level kPlatformLevel = { "platform_family", "Invalid platform format", "Invalid platform ID format" };
const Level kProductLevel = { "product_line", "Invalid product format", "Invalid product ID format" };
const Level kHardwareLevel = { "hardware", "Invalid hardware format", "Invalid hardware ID format" };

} // namespace

SpidDatabase::SpidDatabase(const QString& path)
{
    getLogHandler()->setName(QStringLiteral("SPID Database"));
    getLogHandler()->setPrefix(QStringLiteral("SPID"));
    loadDatabase(path);
}

SpidDatabase::~SpidDatabase() = default;

void SpidDatabase::loadDatabase(const QString& path)
{
    m_table.clear();

    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return;
    }

    const auto fail = [this](const QString& reason) {
        getLogHandler()->logMessage(Logger::WARNING, QLatin1String(kFailurePrefix) + reason);
    };

    const QByteArray data = file.readAll();
    file.close();

    // The text is read once as tokens first: a file that is not XML, or
    // nested deeper than the document classes can hold, is refused before
    // any tree is built for it.
    const XmlNesting::Result tokens = XmlNesting::check(data);
    if (!tokens.wellFormed) {
        const QString reason = tokens.tooDeep
            ? QStringLiteral("Elements nested deeper than %1").arg(XmlNesting::kMaxDepth)
            : tokens.error;
        fail(QStringLiteral("%1 (%2,%3)").arg(reason).arg(tokens.line).arg(tokens.column));
        return;
    }

    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(data, false, &errorMessage, &errorLine, &errorColumn)) {
        fail(QStringLiteral("%1 (%2,%3)").arg(errorMessage).arg(errorLine).arg(errorColumn));
        return;
    }

    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("spid_database")) {
        fail(QStringLiteral("Invalid file format"));
        return;
    }

    // Reads id and name of an element of a level; on failure logs the
    // level's message and empties the whole table.
    const auto readElement
        = [this, &fail](const QDomElement& element, const Level& level, unsigned short& id, QString& name) {
              if (!hasIdAndName(element)) {
                  fail(QLatin1String(level.formatFailure));
                  m_table.clear();
                  return false;
              }
              if (!readId(element, id)) {
                  fail(QLatin1String(level.idFailure));
                  m_table.clear();
                  return false;
              }
              name = element.attribute(QStringLiteral("name"));
              return true;
          };

    const QDomNodeList vendors = root.elementsByTagName(QLatin1String(kVendorLevel.tag));
    for (int v = 0; v < vendors.count(); ++v) {
        const QDomElement vendor = vendors.at(v).toElement();
        unsigned short vendorId = 0;
        QString vendorName;
        if (!readElement(vendor, kVendorLevel, vendorId, vendorName)) {
            return;
        }

        PlatformTable platforms;
        const QDomNodeList families = vendor.elementsByTagName(QLatin1String(kPlatformLevel.tag));
        for (int f = 0; f < families.count(); ++f) {
            const QDomElement family = families.at(f).toElement();
            unsigned short familyId = 0;
            QString familyName;
            if (!readElement(family, kPlatformLevel, familyId, familyName)) {
                return;
            }

            ProductTable products;
            const QDomNodeList lines = family.elementsByTagName(QLatin1String(kProductLevel.tag));
            for (int p = 0; p < lines.count(); ++p) {
                const QDomElement line = lines.at(p).toElement();
                unsigned short lineId = 0;
                QString lineName;
                if (!readElement(line, kProductLevel, lineId, lineName)) {
                    return;
                }

                HardwareTable hardwares;
                const QDomNodeList items = line.elementsByTagName(QLatin1String(kHardwareLevel.tag));
                for (int h = 0; h < items.count(); ++h) {
                    const QDomElement item = items.at(h).toElement();
                    unsigned short hardwareId = 0;
                    QString hardwareName;
                    if (!readElement(item, kHardwareLevel, hardwareId, hardwareName)) {
                        return;
                    }
                    hardwares[hardwareId] = SpidResponse(vendorName, familyName, lineName, hardwareName);
                }
                // A later element with the same id replaces the earlier one's
                // whole subtree.
                products[lineId] = std::move(hardwares);
            }
            platforms[familyId] = std::move(products);
        }
        m_table[vendorId] = std::move(platforms);
    }
}

SpidResponse SpidDatabase::getSpid(unsigned short vendor, unsigned short platformFamily,
                                   unsigned short productLine, unsigned short hardware) const
{
    const auto v = m_table.find(vendor);
    if (v == m_table.end()) {
        return SpidResponse();
    }
    const auto f = v->second.find(platformFamily);
    if (f == v->second.end()) {
        return SpidResponse();
    }
    const auto p = f->second.find(productLine);
    if (p == f->second.end()) {
        return SpidResponse();
    }
    const auto h = p->second.find(hardware);
    if (h == p->second.end()) {
        return SpidResponse();
    }
    return h->second;
}
