// Checks that unpacking an archive writes nothing outside its output folder.
//
// Archives are outside input. Before unpacking, the entries that 7-Zip lists
// ("7z l -slt") are checked: no absolute path, no ".." component, no link whose
// target lies outside the output folder (resolved through the archive's other
// links, as the system would), and no entry below a link (writing it would
// follow the link). After unpacking, the links of the unpacked tree are
// checked again, since a zip listing does not show link targets.
#pragma once

#include <QList>
#include <QString>

class ArchiveEntryGuard
{
public:
    ArchiveEntryGuard() = delete;

    struct Entry
    {
        QString path;
        bool isLink = false;
        // Empty when the listing does not show it (zip archives).
        QString linkTarget;
        // The entry the hard link refers to; empty for other entries.
        QString hardLinkTarget;
    };

    // The entries of the technical listing of 7-Zip ("-slt"), in listing order.
    static QList<Entry> parseListing(const QString& listing);

    // The path of the first entry that would land outside the output folder;
    // empty when every entry stays inside.
    static QString findUnsafeEntry(const QList<Entry>& entries);

    // The path, relative to root, of the first symbolic link in the tree under
    // root whose target, resolved through the tree's links, lies outside root;
    // empty when there is none. Links are not followed during the walk.
    static QString findEscapingLink(const QString& root);
};
