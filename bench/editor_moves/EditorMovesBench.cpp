// Selecting and moving command rows on the editor page of a flash file with
// many commands, as an operator does it: a block of rows selected at once
// (1, 250 and 2,000 rows, then all of them), each block pressed Up and then
// Down; then 2,000 rows selected one by one, each selection in a turn of the
// event loop of its own as Ctrl-clicks are, and moved Up and Down. A
// selection counts until its events are handled; a press counts from the
// slot's call until the view has repainted.
//
// Printed: per case the time of the selection and of each press, and for the
// rows selected one by one the longest selection and the total. The rows
// selected one by one in a single turn of the loop (as a program selects
// them) are printed too; their total is a figure, not a goal. Last, a file
// whose every command uses the deprecated ${flash_dir} gets one row pressed
// Up and Down, first alone, then with a receiver of the message log
// connected as the main window's log table is: the presses log nothing, so
// the receiver changes nothing. Goal: every selection and every press takes
// at most 100 ms. A run that passes 60 s stops and prints how far it came.
//
//     editor_moves_bench           5,000 commands, goals checked (exit 1 when missed)
//     editor_moves_bench --quick   500 commands, figures only

#include <CommandRegistration.h>
#include <ExternalToolManager.h>
#include <FlashEditorWidget.h>
#include <FlashUtils.h>
#include <MessageHandler.h>
#include <ui_FlashEditorWidget.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelection>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

const double kGoalMs = 100.0;
const double kCapMs = 60000.0;

double msOf(const std::function<void()>& p_kStep)
{
    QElapsedTimer timer;
    timer.start();
    p_kStep();
    return timer.nsecsElapsed() / 1e6;
}

// A version 3.0 flash file with one configuration running every command;
// each command's image is in the flash file's folder, named through the
// deprecated ${flash_dir} when asked.
QByteArray flashFile(int p_iCommands, bool p_bDeprecatedFolderKey = false)
{
    const QByteArray folder = p_bDeprecatedFolderKey ? "${flash_dir}/" : "";
    QByteArray text = R"({"flash": {"version": "3.0", "parameters": {}, "groups": {},
        "configurations": {"full": {"name": "Full", "startState": "pos", "default": true}},
        "commands": [)";
    for (int i = 0; i < p_iCommands; ++i) {
        text += i == 0 ? "" : ",";
        text += "\n{\"tool\": \"fastboot\", \"args\": \"flash part" + QByteArray::number(i) + " " + folder
            + "image" + QByteArray::number(i) + ".img\", \"description\": \"Step " + QByteArray::number(i)
            + "\", \"timeout\": 60000, \"retry\": 1}";
    }
    text += "]}}";
    return text;
}

// Loads the file into the page and shows it; false after saying why not.
bool openPage(FlashEditorWidget& p_kPage, const QString& p_sPath)
{
    p_kPage.init();
    if (!p_kPage.loadFile(p_sPath, true)) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(p_sPath));
        return false;
    }
    p_kPage.resize(1000, 700);
    p_kPage.show();
    QCoreApplication::processEvents();
    return true;
}

class Bench
{
public:
    explicit Bench(FlashEditorWidget& p_kPage)
        : m_kPage(p_kPage)
        , m_pkView(p_kPage.ui()->m_pkCommandView)
    {
    }

    // Presses a move button's slot; the time until the view has repainted.
    double press(const char* p_pcSlot)
    {
        return msOf([this, p_pcSlot] {
            QMetaObject::invokeMethod(&m_kPage, p_pcSlot, Qt::DirectConnection);
            QCoreApplication::processEvents();
            m_pkView->viewport()->repaint();
        });
    }

    // Selects rows [first, first + count) at once, as a Shift-click does.
    double selectBlock(int p_iFirst, int p_iCount)
    {
        m_pkView->clearSelection();
        QCoreApplication::processEvents();
        QAbstractItemModel* model = m_pkView->model();
        return msOf([&] {
            if (p_iCount == model->rowCount()) {
                m_pkView->selectAll();
            } else {
                m_pkView->selectionModel()->select(
                    QItemSelection(model->index(p_iFirst, 0), model->index(p_iFirst + p_iCount - 1, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            QCoreApplication::processEvents();
        });
    }

    // Selects the rows one by one, each with its own turn of the loop when
    // asked; false when the cap was reached first.
    bool selectOneByOne(const std::vector<int>& p_kRows, bool p_bTurnEach, double& p_dLongest,
                        double& p_dTotal, int& p_iDone)
    {
        m_pkView->clearSelection();
        QCoreApplication::processEvents();
        QAbstractItemModel* model = m_pkView->model();
        p_dLongest = 0;
        p_iDone = 0;
        QElapsedTimer total;
        total.start();
        for (int row : p_kRows) {
            const double step = msOf([&] {
                m_pkView->selectionModel()->select(model->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
                if (p_bTurnEach) {
                    QCoreApplication::processEvents();
                }
            });
            p_dLongest = std::max(p_dLongest, step);
            ++p_iDone;
            if (total.nsecsElapsed() / 1e6 > kCapMs) {
                p_dTotal = total.nsecsElapsed() / 1e6;
                return false;
            }
        }
        const double last = msOf([] { QCoreApplication::processEvents(); });
        p_dLongest = std::max(p_dLongest, last);
        p_dTotal = total.nsecsElapsed() / 1e6;
        return true;
    }

    int selectedRows() const { return m_pkView->selectionModel()->selectedRows(0).size(); }

private:
    FlashEditorWidget& m_kPage;
    QTableView* m_pkView;
};

bool g_bMissed = false;

void figure(const char* p_pcWhat, double p_dMs, bool p_bGoal = true)
{
    const bool missed = p_bGoal && p_dMs > kGoalMs;
    g_bMissed = g_bMissed || missed;
    std::printf("    %-34s %10.1f ms%s\n", p_pcWhat, p_dMs, missed ? "   (goal missed)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    FlashUtils::m_pkManager = new ExternalToolManager();
    CommandRegistration::initFactories();

    const int commands = quick ? 500 : 5000;
    const int scale = quick ? 10 : 1;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("many-commands.json"));
    const QString deprecatedPath = folder.filePath(QStringLiteral("many-commands-using-flash_dir.json"));
    for (const auto& written : { std::make_pair(path, false), std::make_pair(deprecatedPath, true) }) {
        QFile file(written.first);
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly)
            || file.write(flashFile(commands, written.second)) < 0) {
            std::fprintf(stderr, "cannot write the flash file\n");
            return 2;
        }
    }

    int result = 0;
    {
        FlashEditorWidget page(nullptr);
        if (!openPage(page, path)) {
            return 2;
        }
        Bench bench(page);

        std::printf("Editor page, %d commands; goal: every selection and press at most %.0f ms\n", commands,
                    kGoalMs);
        for (int size : { 1, 2000 / 8 / scale, 2000 / scale, commands }) {
            const int first = (commands - size) / 2;
            std::printf("  block of %d rows%s\n", size, size == commands ? " (all)" : "");
            figure("select", bench.selectBlock(first, size));
            figure("Up", bench.press("onCommandUp"));
            figure("Down", bench.press("onCommandDown"));
            if (bench.selectedRows() != size) {
                std::printf("    selection after the moves: %d rows, not %d\n", bench.selectedRows(), size);
                result = 1;
            }
        }

        // Every second row from the first quarter on: no two selected rows touch.
        std::vector<int> rows;
        for (int i = 0; i < 2000 / scale; ++i) {
            rows.push_back(commands / 5 + 2 * i);
        }
        for (bool turnEach : { true, false }) {
            std::printf("  %d rows selected one by one, %s\n", int(rows.size()),
                        turnEach ? "each in its own turn of the loop" : "all in one turn of the loop");
            double longest = 0;
            double total = 0;
            int done = 0;
            const bool finished = bench.selectOneByOne(rows, turnEach, longest, total, done);
            if (!finished) {
                std::printf("    stopped after %d of %d rows: %.1f ms\n", done, int(rows.size()), total);
                g_bMissed = true;
                continue;
            }
            if (turnEach) {
                figure("longest selection", longest);
            }
            figure("all selections", total, false);
            figure("Up", bench.press("onCommandUp"));
            figure("Down", bench.press("onCommandDown"));
        }
    }
    {
        FlashEditorWidget page(nullptr);
        if (!openPage(page, deprecatedPath)) {
            return 2;
        }
        Bench bench(page);
        std::printf("  every command using ${flash_dir}, one row\n");
        bench.selectBlock(commands / 2, 1);
        figure("Up", bench.press("onCommandUp"));
        figure("Down", bench.press("onCommandDown"));
        int received = 0;
        const QMetaObject::Connection receiver
            = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                               [&received](LOGLEVEL, const QString&, const QString&) { ++received; });
        figure("Up, log receiver connected", bench.press("onCommandUp"));
        figure("Down, log receiver connected", bench.press("onCommandDown"));
        QObject::disconnect(receiver);
        std::printf("    lines the receiver got: %d\n", received);
    }
    delete FlashUtils::m_pkManager;
    FlashUtils::m_pkManager = nullptr;
    if (g_bMissed) {
        std::printf("Goal missed%s\n", quick ? " (not checked in quick mode)" : "");
    }
    if (result != 0) {
        return result;
    }
    return g_bMissed && !quick ? 1 : 0;
}
