// Names the four SPID numbers of a device (vendor, platform family, product
// line, hardware) from an XML file:
//
//   <spid_database>
//     <vendor id="1A2B" name="...">
//       <platform_family id="1" name="...">
//         <product_line id="2" name="...">
//           <hardware id="3" name="..."/>
//
// Ids are hexadecimal, of which the low 16 bits count. Vendors are read at
// any depth below the root; every other element belongs to its nearest
// ancestor of the level above, however deep below it.
#pragma once

#include "SpidResponse.h"
#include "tethra_export.h"

#include <LoggedObject.h>

#include <QString>

#include <map>

class TETHRA_EXPORT SpidDatabase : public LoggedObject
{
public:
    // Loads the file; a file that fails to load leaves an empty table.
    explicit SpidDatabase(const QString& path);
    ~SpidDatabase() override;

    // Replaces the table by the file's content. A missing or unreadable file
    // empties the table silently; a malformed file empties it with a WARNING.
    void loadDatabase(const QString& path);

    // The names of that SPID; a response that is not valid when the file does
    // not name it.
    SpidResponse getSpid(unsigned short vendor, unsigned short platformFamily, unsigned short productLine,
                         unsigned short hardware) const;

private:
    // Each level holds only the ids the file names, so a large id costs one
    // entry, not a level as long as the id.
    typedef std::map<unsigned short, SpidResponse> HardwareTable;
    typedef std::map<unsigned short, HardwareTable> ProductTable;
    typedef std::map<unsigned short, ProductTable> PlatformTable;
    typedef std::map<unsigned short, PlatformTable> VendorTable;

    VendorTable m_table;
};
