// Helpers of the tests of the graphical classes: answering modal boxes and
// dialogs from a timer, recording the URLs the desktop is asked to open,
// recording log lines, and copies of the fixtures in a temporary folder.
#pragma once

#include "TestUtils.h"

#include <FMConst.h>
#include <LogHandler.h>
#include <MessageHandler.h>
#include <ToolConst.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

// The button of a box or dialog whose text, without its mnemonic, is `text`.
inline QAbstractButton* buttonByText(QWidget* p_pkWindow, const QString& p_sText)
{
    for (QAbstractButton* button : p_pkWindow->findChildren<QAbstractButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == p_sText && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

// Ends a modal window that stays open: when the same window has been the
// active modal one for kOpenLimitMs, the running test fails naming the
// window's kind and title (and a box's text), and the window is rejected or
// closed. So a dialog that a faulty change leaves open, or opens once more,
// ends its test within seconds instead of the test's time-out. A window an
// answerer waits on (its action not ready yet) is left alone.
class ModalWatchdog : public QObject
{
public:
    static constexpr int kOpenLimitMs = 10000;

    ModalWatchdog()
    {
        connect(&m_kTimer, &QTimer::timeout, this, &ModalWatchdog::poll);
        m_kTimer.start(50);
    }

    // Marks a window that an answerer waits on, or no longer waits on.
    static void setAwaited(QWidget* p_pkWindow, bool p_bAwaited)
    {
        p_pkWindow->setProperty(kAwaitedProperty, p_bAwaited);
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != m_pkWatched || modal == nullptr || !modal->isVisible()
            || modal->property(kAwaitedProperty).toBool()) {
            m_pkWatched = modal;
            m_kSince.start();
            return;
        }
        // Several watchdogs may watch the same window: one reports it.
        if (m_kSince.elapsed() < kOpenLimitMs || modal->property(kReportedProperty).toBool()) {
            return;
        }
        modal->setProperty(kReportedProperty, true);
        std::string what = std::string(modal->metaObject()->className()) + " \""
            + modal->windowTitle().toStdString() + "\"";
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            what += ": " + box->text().toStdString();
        }
        ADD_FAILURE() << "a modal window stayed open for " << kOpenLimitMs / 1000 << " s: " << what;
        if (QDialog* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }

    static constexpr const char* kAwaitedProperty = "guitestAwaited";
    static constexpr const char* kReportedProperty = "guitestReported";
    QTimer m_kTimer;
    QPointer<QWidget> m_pkWatched;
    QElapsedTimer m_kSince;
};

// Answers the modal windows the code under test opens, one action per
// showing, in order: every 10 ms a timer looks for the active modal widget
// and hands a newly shown one to the next action. A dialog run again counts
// as a new showing; one that no queued action is ready for goes to the
// `otherwise` answer when there is one. A window left open, answered or
// not, is ended by the answerer's watchdog.
class ModalAnswerer : public QObject
{
public:
    using Action = std::function<void(QWidget*)>;

    ModalAnswerer()
    {
        connect(&m_kTimer, &QTimer::timeout, this, &ModalAnswerer::poll);
        m_kTimer.start(10);
    }

    // The modal window is answered only once `ready` (when given) holds for
    // it, so an action never has to wait inside an event loop that the code
    // under test may itself be running.
    using Ready = std::function<bool(QWidget*)>;

    void then(Action p_kAction, Ready p_kReady = nullptr)
    {
        m_kActions.push_back({ std::move(p_kAction), std::move(p_kReady) });
    }

    // A message box: records its text, then clicks the button with that text.
    void thenClick(const QString& p_sButton)
    {
        then([this, p_sButton](QWidget* window) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(window)) {
                m_kTexts << box->text();
            }
            click(window, p_sButton);
        });
    }

    static void click(QWidget* p_pkWindow, const QString& p_sButton)
    {
        QAbstractButton* button = buttonByText(p_pkWindow, p_sButton);
        ASSERT_NE(button, nullptr) << "no button " << p_sButton.toStdString();
        button->click();
    }

    // The answer to every showing that no queued action is ready for.
    void otherwise(Action p_kAction) { m_kOtherwise = std::move(p_kAction); }
    // Drops the queued actions that no showing has taken.
    void forget() { m_kActions.clear(); }

    // How many showings were answered.
    int answered() const { return m_iAnswered; }
    bool done() const { return m_kActions.empty() && m_pkCurrent.isNull(); }
    // The texts of the message boxes answered, in order.
    const QStringList& texts() const { return m_kTexts; }

protected:
    // The answered window hides: its next showing is a new one.
    bool eventFilter(QObject* p_pkWatched, QEvent* p_pkEvent) override
    {
        if (p_pkWatched == m_pkCurrent && p_pkEvent->type() == QEvent::Hide) {
            m_pkCurrent->removeEventFilter(this);
            m_pkCurrent.clear();
        }
        return false;
    }

private:
    void poll()
    {
        if (m_pkCurrent) {
            // The answered window has not closed yet.
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        Action action;
        if (!m_kActions.empty() && (!m_kActions.front().second || m_kActions.front().second(modal))) {
            action = std::move(m_kActions.front().first);
            m_kActions.pop_front();
        } else if (m_kOtherwise) {
            action = m_kOtherwise;
        } else {
            ModalWatchdog::setAwaited(modal, !m_kActions.empty());
            return;
        }
        ModalWatchdog::setAwaited(modal, false);
        m_pkCurrent = modal;
        modal->installEventFilter(this);
        ++m_iAnswered;
        action(modal);
    }

    ModalWatchdog m_kWatchdog;
    QTimer m_kTimer;
    std::deque<std::pair<Action, Ready>> m_kActions;
    Action m_kOtherwise;
    QPointer<QWidget> m_pkCurrent;
    int m_iAnswered = 0;
    QStringList m_kTexts;
};

// Records the URLs handed to the desktop for http, https and file while it
// lives; nothing is really opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char* scheme : kSchemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : kSchemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    const std::vector<QUrl>& urls() const { return m_kUrls; }

public slots:
    void open(const QUrl& p_kUrl) { m_kUrls.push_back(p_kUrl); }

private:
    static constexpr const char* kSchemes[] = { "http", "https", "file" };
    std::vector<QUrl> m_kUrls;
};

struct LogLine
{
    int level;
    QString text;
};

// The lines of the process-wide message log and of one log handler, in the
// order they were logged.
class LogLines
{
public:
    explicit LogLines(const LogHandler* p_pkHandler = nullptr)
    {
        m_kConnections.push_back(QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, const QString&, const QString& text) { add(int(level), text); },
            Qt::DirectConnection));
        if (p_pkHandler != nullptr) {
            m_kConnections.push_back(QObject::connect(
                p_pkHandler, &LogHandler::newLog, p_pkHandler,
                [this](Logger::LogLevel, Logger::LogLevel level, QDateTime, QString, QString text) {
                    add(int(level), text);
                },
                Qt::DirectConnection));
        }
    }
    ~LogLines()
    {
        for (const QMetaObject::Connection& connection : m_kConnections) {
            QObject::disconnect(connection);
        }
    }

    int count(int p_iLevel, const QString& p_sText) const
    {
        QMutexLocker locker(&m_kMutex);
        int found = 0;
        for (const LogLine& line : m_kLines) {
            found += line.level == p_iLevel && line.text == p_sText ? 1 : 0;
        }
        return found;
    }
    int countStartingWith(int p_iLevel, const QString& p_sStart) const
    {
        QMutexLocker locker(&m_kMutex);
        int found = 0;
        for (const LogLine& line : m_kLines) {
            found += line.level == p_iLevel && line.text.startsWith(p_sStart) ? 1 : 0;
        }
        return found;
    }
    QString dump() const
    {
        QMutexLocker locker(&m_kMutex);
        QStringList all;
        for (const LogLine& line : m_kLines) {
            all << QString::number(line.level) + QStringLiteral(": ") + line.text;
        }
        return all.join(QLatin1Char('\n'));
    }

private:
    void add(int p_iLevel, const QString& p_sText)
    {
        QMutexLocker locker(&m_kMutex);
        m_kLines.push_back({ p_iLevel, p_sText });
    }

    mutable QMutex m_kMutex;
    std::vector<LogLine> m_kLines;
    std::vector<QMetaObject::Connection> m_kConnections;
};

// The settings the Flash page reads and writes, at their defaults for the
// life of the object and put back afterwards.
class FlashPageSettings
{
public:
    FlashPageSettings()
    {
        ToolConst::latestArchiveFileInLocal = QStringLiteral("none");
        ToolConst::latestXmlFileInLocal = QStringLiteral("none");
        ToolConst::latestFlashConfigInLocal = QStringLiteral("none");
        FMConst::ALWAYS_UNZIP_FLAG = true;
        ToolConst::RELOAD_LOCAL_TAB_SETTINGS = false;
    }
    ~FlashPageSettings()
    {
        ToolConst::latestArchiveFileInLocal = m_sArchive;
        ToolConst::latestXmlFileInLocal = m_sXml;
        ToolConst::latestFlashConfigInLocal = m_sConfiguration;
        FMConst::ALWAYS_UNZIP_FLAG = m_bAlwaysUnzip;
        ToolConst::RELOAD_LOCAL_TAB_SETTINGS = m_bReload;
    }

private:
    const QString m_sArchive = ToolConst::latestArchiveFileInLocal;
    const QString m_sXml = ToolConst::latestXmlFileInLocal;
    const QString m_sConfiguration = ToolConst::latestFlashConfigInLocal;
    const bool m_bAlwaysUnzip = FMConst::ALWAYS_UNZIP_FLAG;
    const bool m_bReload = ToolConst::RELOAD_LOCAL_TAB_SETTINGS;
};

// A fixture of tests/fixtures/gui.
inline QString guiFixture(const QString& p_sName)
{
    return vqtest::fixture(QStringLiteral("gui/") + p_sName);
}

// Copies a fixture (a file or a folder tree) into the folder; returns the copy's path.
inline QString copyFixture(const QString& p_sName, const QString& p_sFolder)
{
    const QString source = guiFixture(p_sName);
    const QString target = QDir(p_sFolder).filePath(QFileInfo(p_sName).fileName());
    if (QFileInfo(source).isDir()) {
        QDir().mkpath(target);
        for (const QFileInfo& entry :
             QDir(source).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            copyFixture(p_sName + QLatin1Char('/') + entry.fileName(), target);
        }
    } else {
        QFile::copy(source, target);
    }
    return target;
}

// A drag of the file entering the widget, then its drop there, as the toolkit
// delivers them to the widget that takes the drag.
inline void dropFile(QWidget* p_pkTarget, const QString& p_sFile)
{
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(p_sFile) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(p_pkTarget, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(p_pkTarget, &dropped);
}

// How many pixels of the widget (a bar, a whole panel), as it is drawn, have
// the colour.
inline int pixelsOfColour(QWidget& widget, QColor colour)
{
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += qAbs(pixel.red() - colour.red()) <= 8 && qAbs(pixel.green() - colour.green()) <= 8
                    && qAbs(pixel.blue() - colour.blue()) <= 8
                ? 1
                : 0;
        }
    }
    return count;
}

} // namespace guitest
