// Static file operations: the kind of a path by suffix and content, the
// kinds a path that does not exist yet may turn out to be, listing by kind,
// unpacking archives through the 7-Zip command-line program "7z", and folder
// housekeeping (removal, size, clean-up of a cache of archives, byte counts).
//
// By convention an archive is unpacked into the folder named after the
// archive's base name (getFileBaseName) inside the archive's folder
// (getFileFolder).
#pragma once

#include <QDir>
#include <QFlags>
#include <QString>
#include <QStringList>

class JsonObject;

class FileManager2
{
public:
    FileManager2() = delete;

    enum FileType
    {
        FT_NONE = 0, // the path does not exist
        FT_DIRECTORY = 1,
        FT_FILE = 2, // a file of no other kind
        FT_TOKEN_B = 4, // token file whose datagroup id is 15 to 24
        FT_TOKEN_A = 8, // token file whose datagroup id is 6
        FT_HARDWARE = 16, // JSON file with an object "hardwares" and no object "flash"
        FT_ARCHIVE = 32, // ".zip", ".tgz" or ".tar.gz"
        FT_FLASH_FILE = 64 // JSON or XML flash file
    };
    Q_DECLARE_FLAGS(FileTypes, FileType)

    // The kind of an existing path; FT_NONE when it does not exist.
    static FileType getFileType(const QString& path);
    // The same; for a JSON flash file, document (when not null) receives the
    // content read to tell its kind, so that a caller loads it without
    // reading the file again. Otherwise document is left as it was.
    static FileType getFileType(const QString& path, JsonObject* document);
    // For an existing path its kind; otherwise every kind its name allows.
    static FileTypes getExpectedFileTypes(const QString& path);
    // The same, handing over the document of an existing JSON flash file as
    // getFileType(path, document) does.
    static FileTypes getExpectedFileTypes(const QString& path, JsonObject* document);
    // Names of the folder's entries (hidden ones excluded), in name order
    // ignoring letter case, whose kind has a flag in common with mask.
    static QStringList getFiles(const QString& folder, FileTypes mask);
    // The folder holding the path, as an absolute directory.
    static QDir getFileFolder(const QString& path);
    // The file name without folder and without ".tar.gz" or its last suffix.
    static QString getFileBaseName(const QString& path);

    // Unpacks the archive into outputFolder. An existing output folder is
    // taken as unpacked already (INFO "Using <folder> unpacked from
    // <archive>") unless force is set, or the archive differs in size or
    // modification time from the one the folder was unpacked from (recorded
    // in the folder at each unpack), or the folder has no such record: then
    // the archive is unpacked again over it. The archive is refused
    // when an entry would land outside the output folder. It is unpacked into
    // a temporary folder beside the output, which replaces or joins the output
    // only when 7-Zip succeeded; a failed unpack leaves nothing behind.
    // Blocks the calling thread until 7-Zip ends.
    static bool unzipArchive(const QString& archive, const QString& outputFolder, bool force);
    // The same, processing the calling thread's events while 7-Zip runs.
    static bool unzipArchiveWithEvents(const QString& archive, const QString& outputFolder, bool force);

    // Deletes everything inside the folder and, with removeItself, the folder
    // too. Links inside are deleted, never followed. True when the folder did
    // not exist or everything was removed.
    static bool removeDir(const QString& folder, bool removeItself);
    // Total size of the files of the tree, within a time limit; a walk that
    // runs out of time logs two WARNINGs and returns what it counted so far.
    static quint64 getSizeOfdir(const QString& folder);
    // Removes the ".zip" archives not used for `days` days, with their
    // unpacked folders, and folders left empty; with 0 days empties the whole
    // cache folder (the result of removeDir). Otherwise always true.
    static bool deleteUnsedCachedFiles(const QString& cacheFolder, unsigned days);
    // Removes the unpacked folder of every ".zip" archive of the tree and
    // keeps the archives; false when the time limit ran out.
    static bool deleteUnzippedDirectories(const QString& folder);
    // The count in the largest fitting unit ("bytes", "kB", "MB", "GB",
    // "TB", "PB") with `precision` decimals, e.g. "1.5 kB".
    static QString convertBytesToHumanReadableSize(quint64 bytes, quint16 precision);

    // The time limit of the timed folder walks in milliseconds (15000 unless
    // changed); tests shorten it.
    static qint64 walkTimeLimitMs();
    static void setWalkTimeLimitMs(qint64 milliseconds);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileManager2::FileTypes)
