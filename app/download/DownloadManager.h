// The download manager's vocabulary: the identity of a download, its status,
// its cache policy and a listener's answer to a cache question, and the
// guarded pointer through which downloads are handed out.
//
// The manager itself (creating, queuing, retrying and releasing downloads)
// joins this class with its own code; until then an item's manager is null.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

class DownloadItem;

// A guarded pointer to a download: null once the item is deleted. Registered
// as "DownloadItemPtr" so that it can travel through queued connections.
typedef QPointer<DownloadItem> DownloadItemPtr;

class DownloadManager : public QObject
{
    Q_OBJECT
public:
    // Counted from 1 per manager; 0 never names a download.
    typedef quint64 DownloadId;

    // Values below 400 are the network-reply error codes, taken over when a
    // transfer ends with a network error (203: the content does not exist).
    enum DownloadStatus
    {
        DS_CANCELLED = 5,
        DS_INVALID_SOURCE = 401,
        DS_INVALID_FLASH_FILE = 402,
        DS_OUTPUT_ERROR = 403,
        DS_OUT_OF_MEMORY = 404,
        DS_INTEGRITY_FAILED = 405,
        DS_UNHANDLED_CODE = 499,
        DS_NEVER_STARTED = 501,
        DS_PENDING = 502,
        DS_IN_PROGRESS = 503,
        DS_SUCCESS = 504,
        DS_POST_PROCESSING = 505,
        DS_STALLED = 506
    };

    // What to do when the file of a download is already held.
    enum DownloadBehavior
    {
        BEHAVIOR_USE_CACHE = 0,
        BEHAVIOR_USE_CACHE_UNLESS_OUTDATED = 1,
        BEHAVIOR_ALWAYS_DOWNLOAD = 2,
        BEHAVIOR_ASK = 3,
        BEHAVIOR_ASK_UNLESS_OUTDATED = 4
    };

    // A listener's answer to a cache question.
    enum DownloadActionAnswer
    {
        ANSWER_CANCEL = 0,
        ANSWER_USE_CACHE = 1,
        ANSWER_USE_CACHE_ALWAYS = 2,
        ANSWER_DOWNLOAD = 3,
        ANSWER_DOWNLOAD_ALWAYS = 4
    };
};

Q_DECLARE_METATYPE(DownloadManager::DownloadStatus)
Q_DECLARE_METATYPE(DownloadManager::DownloadBehavior)
Q_DECLARE_METATYPE(DownloadManager::DownloadActionAnswer)
