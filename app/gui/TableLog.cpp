/*
 * Builds each log row from three items. The icon item carries the level number and the raw time
 * text; the other two carry the level name and the raw message in their user role. Rows are shown
 * through a proxy model filtered on the level. A queued slot appends rows as the message log emits
 * them, and a 200 ms timer keeps an attached view at its last row while it sits there.
 * setLogFilter() replays and save() writes only the stored user-role texts, never the displayed
 * colours.
 */
#include "TableLog.h"

#include "GuiSetup.h"

#include <Utils.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QPixmap>
#include <QRegExp>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QTableView>
#include <QTextStream>

const QString TableLog::OPEN_FAILED_MESSAGE = QStringLiteral("Failed to open log file");
const QString TableLog::WRITE_FAILED_MESSAGE = QStringLiteral("Failed to write log file");

namespace {

// Holds the level number that the proxy filters on; it is one above Qt::UserRole, which the rows
// use for their raw texts.
const int kLevelRole = Qt::UserRole + 1;
const int kIconSize = 16;

struct LevelLook
{
    const char* icon;
    QColor foreground; // invalid: the default
    QColor background; // invalid: the default
    bool bold;
};

// The look of each level, FATAL to TRACE.
const LevelLook& levelLook(int p_iLevel)
{
    static const LevelLook looks[] = {
        { ":/icons/icons/fatal.png", QColor(255, 255, 255, 255), QColor(171, 0, 97, 255), true },
        { ":/icons/icons/error.png", QColor(255, 255, 255, 255), QColor(190, 0, 0, 255), true },
        { ":/icons/icons/alert.png", QColor(255, 140, 0, 255), QColor(), false },
        { ":/icons/icons/info.png", QColor(), QColor(), false },
        { ":/icons/icons/debug.png", QColor(Qt::darkGreen), QColor(), false },
        { ":/icons/icons/trace.png", QColor(Qt::gray), QColor(), false },
    };
    static const LevelLook plain = { nullptr, QColor(), QColor(), false };
    // Levels outside 0 to 5 get no icon and no colours.
    return p_iLevel >= 0 && p_iLevel <= 5 ? looks[p_iLevel] : plain;
}

} // namespace

TableLog::TableLog(QObject* p_pkParent)
    : QStandardItemModel(0, 3, p_pkParent)
    , m_pkFilterModel(new QSortFilterProxyModel(this))
    , m_kScrollTimer(this)
{
    // The icons are scaled once here, so every row reuses one of six icons instead of loading its
    // picture.
    for (int level = 0; level < 6; ++level) {
        m_kIcons[level]
            = QIcon(QPixmap(QString::fromLatin1(levelLook(level).icon))
                        .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    m_pkFilterModel->setSourceModel(this);
    m_pkFilterModel->setFilterKeyColumn(0);
    m_pkFilterModel->setFilterRole(kLevelRole);

    MessageHandler* log = MessageHandler::instance();
    connect(log, &MessageHandler::scrolledToBottom, this, &TableLog::scrollToBottom);
    // Queued, so a message emitted on any thread adds its row on the model's thread.
    connect(log, &MessageHandler::newLog, this, &TableLog::logMessage, Qt::QueuedConnection);

    // Pending from the start, so the first timer tick puts an attached view at its last row.
    m_bScrollPending = true;
    connect(&m_kScrollTimer, &QTimer::timeout, this, &TableLog::p_slot_scrollToBottom);
    m_kScrollTimer.start(200);
}

TableLog::~TableLog() = default;

void TableLog::logMessage(LOGLEVEL p_eLevel, const QString& p_sDateTime, const QString& p_sMessage)
{
    // Checked before the row is added. A view at its bottom now is scrolled to the bottom on the
    // next tick, while a view scrolled up is left where it is.
    if (m_pkView != nullptr
        && m_pkView->verticalScrollBar()->value() == m_pkView->verticalScrollBar()->maximum()) {
        m_bScrollPending = true;
    }

    QStandardItem* icon = new QStandardItem();
    QStandardItem* time = new QStandardItem(p_sDateTime);
    QStandardItem* message = new QStandardItem(p_sMessage);

    const int level = int(p_eLevel);
    const LevelLook& look = levelLook(level);
    // A level outside 0 to 5 shows the LOG_INFO icon, since the look table has none for it.
    icon->setIcon(m_kIcons[level >= 0 && level <= 5 ? level : int(LOG_INFO)]);
    for (QStandardItem* item : { time, message }) {
        if (look.foreground.isValid()) {
            item->setForeground(look.foreground);
        }
        if (look.background.isValid()) {
            item->setBackground(look.background);
        }
    }
    if (look.bold) {
        QFont bold;
        // Weight 75 is Qt's bold weight.
        bold.setWeight(75);
        message->setFont(bold);
    }

    icon->setData(p_sDateTime, Qt::UserRole);
    icon->setData(level, kLevelRole);
    time->setData(MessageHandler::instance()->getLogLevelStr(p_eLevel), Qt::UserRole);
    message->setData(p_sMessage, Qt::UserRole);
    appendRow({ icon, time, message });

    // For example, at 50001 rows the first row, holding the oldest message, is removed.
    if (rowCount() > MAX_ROWS) {
        removeRows(0, rowCount() - MAX_ROWS);
    }
}

void TableLog::setLogFilter(int p_iLevel)
{
    // The level number is matched against a character class. For p_iLevel 2 the class is [0-2],
    // which lets levels 0, 1 and 2 through.
    m_pkFilterModel->setFilterRegExp(
        QRegExp(QStringLiteral("[0-%1]").arg(p_iLevel), Qt::CaseSensitive, QRegExp::RegExp));
    MessageHandler* log = MessageHandler::instance();
    log->clear();
    for (int row = 0; row < m_pkFilterModel->rowCount(); ++row) {
        const QModelIndex first = m_pkFilterModel->index(row, 0);
        // Each passing row is replayed with its stored time text from column 0's user role and its
        // raw message from column 2's user role.
        log->logMessageWithDate(static_cast<LOGLEVEL>(first.data(kLevelRole).toInt()),
                                first.data(Qt::UserRole).toString(),
                                m_pkFilterModel->index(row, 2).data(Qt::UserRole).toString());
    }
}

void TableLog::save(const QString& p_sFileName)
{
    // Written through a temporary file, so a crash or a full disk leaves the
    // earlier file as it was.
    QSaveFile file(p_sFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MessageHandler::instance()->logMessage(LOG_ERROR, OPEN_FAILED_MESSAGE);
        return;
    }
    {
        // The stream lives in this inner block, so its buffered text reaches the file before
        // commit() runs.
        QTextStream out(&file);
        const QString name = QCoreApplication::applicationName();
        out << "# " << name << " - Logs generated on " << QDateTime::currentDateTime().toString(Qt::ISODate)
            << "\n";
        out << "# " << name
            << QStringLiteral(" V %1 %2 (build on %3)")
                   .arg(QCoreApplication::applicationVersion(), qApp->property("APP_ARCH").toString(),
                        qApp->property("APP_BUILD_TIME").toString())
            << "\n";
        out << "# OS: " << Utils::getOsName() << "\n";
        for (int row = 0; row < rowCount(); ++row) {
            out << index(row, 0).data(Qt::UserRole).toString() << '\t'
                << index(row, 1).data(Qt::UserRole).toString() << '\t'
                << index(row, 2).data(Qt::UserRole).toString() << '\n';
        }
    }
    // A failed commit reports the path and the file's error text at ERROR.
    if (!file.commit()) {
        MessageHandler::instance()->logMessage(LOG_ERROR,
                                               WRITE_FAILED_MESSAGE + QStringLiteral(" ") + p_sFileName
                                                   + QStringLiteral(": ") + file.errorString());
    }
}

void TableLog::clear()
{
    removeRows(0, rowCount());
}

void TableLog::scrollToBottom()
{
    if (m_pkView != nullptr) {
        m_pkView->scrollToBottom();
    }
}

void TableLog::p_slot_scrollToBottom()
{
    if (m_pkView == nullptr) {
        return;
    }
    const QScrollBar* bar = m_pkView->verticalScrollBar();
    // Scrolls when the view already sits at its bottom, or when a new row arrived while it did.
    if (bar->value() == bar->maximum() || m_bScrollPending) {
        m_pkView->scrollToBottom();
        m_bScrollPending = false;
    }
}

void TableLog::setTableView(QTableView* p_pkView)
{
    m_pkView = p_pkView;
    if (p_pkView == nullptr) {
        return;
    }
    p_pkView->setShowGrid(false);
    p_pkView->horizontalHeader()->hide();
    p_pkView->verticalHeader()->hide();
    p_pkView->setFont(QFont(GuiSetup::DIALOG_FONT_FAMILY, 8, 50, false));
    p_pkView->setSelectionBehavior(QAbstractItemView::SelectRows);
    p_pkView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view shows the filtered proxy rather than this model, so the level filter applies to it.
    p_pkView->setModel(m_pkFilterModel);
    p_pkView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    p_pkView->horizontalHeader()->setStretchLastSection(true);
    p_pkView->verticalHeader()->setMinimumSectionSize(ROW_HEIGHT);
    p_pkView->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    p_pkView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
}
