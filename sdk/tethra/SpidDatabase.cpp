#include "SpidDatabase.h"

#include "XmlNesting.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include <deque>
#include <functional>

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
const Level* const kLevels[] = { &kVendorLevel, &kPlatformLevel, &kProductLevel, &kHardwareLevel };

// An element of a level as read: its id and name, and the elements of the
// level below that belong to it, in document order.
struct Entry
{
    unsigned short id = 0;
    QString name;
    std::deque<Entry> below;
};

// Reads the elements of the four levels in one walk of the document. Each
// element belongs to its nearest ancestor of the level above, so each is
// read once whatever the nesting; an element without such an ancestor is
// not read, nor is anything that would belong to it.
class Walk
{
public:
    // Logs the failure of a malformed element.
    explicit Walk(const std::function<void(const QString&)>& p_kFail)
        : m_kFail(p_kFail)
    {
    }

    // The vendors below the element; false at the first malformed element.
    bool read(const QDomElement& p_kRoot, std::deque<Entry>& p_kVendors)
    {
        Entry* open[4] = { nullptr, nullptr, nullptr, nullptr };
        m_pkVendors = &p_kVendors;
        return readChildren(p_kRoot, open);
    }

private:
    // p_pkOpen: the nearest element read of each level, among the parent
    // and its ancestors.
    bool readChildren(const QDomElement& p_kParent, Entry* const p_pkOpen[4])
    {
        for (QDomElement child = p_kParent.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            Entry* open[4] = { p_pkOpen[0], p_pkOpen[1], p_pkOpen[2], p_pkOpen[3] };
            const int level = levelOf(child.tagName());
            if (level >= 0) {
                std::deque<Entry>* const list = level == 0 ? m_pkVendors
                    : open[level - 1]                      ? &open[level - 1]->below
                                                           : nullptr;
                // An element without an ancestor of the level above is not
                // read, nor is what would belong to it.
                open[level] = nullptr;
                if (list) {
                    Entry entry;
                    if (!readElement(child, *kLevels[level], entry)) {
                        return false;
                    }
                    list->push_back(std::move(entry));
                    open[level] = &list->back();
                }
            }
            if (!readChildren(child, open)) {
                return false;
            }
        }
        return true;
    }

    // The level of an element's tag; -1 for another tag.
    static int levelOf(const QString& p_sTag)
    {
        for (int level = 0; level < 4; ++level) {
            if (p_sTag == QLatin1String(kLevels[level]->tag)) {
                return level;
            }
        }
        return -1;
    }

    // Reads id and name of an element of a level; on failure logs the
    // level's message.
    bool readElement(const QDomElement& p_kElement, const Level& p_kLevel, Entry& p_kEntry)
    {
        if (!hasIdAndName(p_kElement)) {
            m_kFail(QLatin1String(p_kLevel.formatFailure));
            return false;
        }
        if (!readId(p_kElement, p_kEntry.id)) {
            m_kFail(QLatin1String(p_kLevel.idFailure));
            return false;
        }
        p_kEntry.name = p_kElement.attribute(QStringLiteral("name"));
        return true;
    }

    std::function<void(const QString&)> m_kFail;
    std::deque<Entry>* m_pkVendors = nullptr;
};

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

    std::deque<Entry> vendors;
    if (!Walk(fail).read(root, vendors)) {
        return;
    }
    // A later element with the same id as an earlier one of its level
    // replaces the earlier one's whole subtree.
    for (const Entry& vendor : vendors) {
        PlatformTable platforms;
        for (const Entry& family : vendor.below) {
            ProductTable products;
            for (const Entry& line : family.below) {
                HardwareTable hardwares;
                for (const Entry& item : line.below) {
                    hardwares[item.id] = SpidResponse(vendor.name, family.name, line.name, item.name);
                }
                products[line.id] = std::move(hardwares);
            }
            platforms[family.id] = std::move(products);
        }
        m_table[vendor.id] = std::move(platforms);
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
