// Keeps the messages of the process-wide message log as rows of an item
// model: a level icon, colours for the severe levels, the time text and the
// message. The main window uses it to replay the messages that pass a new
// level filter into its log view, to save the messages to a text file and to
// clear them. Only the newest MAX_ROWS messages are kept, so a station left
// logging at TRACE does not grow without limit; the application log file
// keeps every message.
#pragma once

#include <MessageHandler.h>

#include <QIcon>
#include <QStandardItemModel>
#include <QString>
#include <QTimer>

class QSortFilterProxyModel;
class QTableView;

class TableLog : public QStandardItemModel
{
    Q_OBJECT
public:
    // The row height an attached view gets.
    static const int ROW_HEIGHT = 16;
    // The most messages kept; the oldest go first.
    static const int MAX_ROWS = 50000;
    // The ERROR line of a file that cannot be opened for writing.
    static const QString OPEN_FAILED_MESSAGE;
    // The ERROR line of a file that could not be written completely.
    static const QString WRITE_FAILED_MESSAGE;

    // No rows, three columns; stores every message the message log emits
    // from now on (queued, so rows are added on the table's thread).
    explicit TableLog(QObject* p_pkParent);
    ~TableLog() override;

    // Attaches and sets up a view of the filtered rows; null detaches.
    void setTableView(QTableView* p_pkView);

public slots:
    // Appends one row: level, time text, message.
    void logMessage(LOGLEVEL p_eLevel, const QString& p_sDateTime, const QString& p_sMessage);
    // Lets the levels 0 to p_iLevel through, empties the message log's views
    // and writes every passing row into them again with its own time text.
    void setLogFilter(int p_iLevel);
    // Writes a three-line header and every row (time, level name and
    // message separated by tabs) to the file, replacing it as a whole.
    void save(const QString& p_sFileName);
    // Removes every row.
    void clear();
    // Scrolls the attached view to its last row.
    void scrollToBottom();

signals:
    void sig_scrollToBottom();

private slots:
    void p_slot_scrollToBottom();

private:
    QTableView* m_pkView = nullptr;
    QSortFilterProxyModel* m_pkFilterModel;
    QIcon m_kIcons[6];
    bool m_bScrollPending = true;
    QTimer m_kScrollTimer;
};
