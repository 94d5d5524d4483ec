// The per-device flash dialog: its two buttons follow the compact page's
// load, only Cancel or Start end it, Start returns the chosen configuration,
// and a failed load ends with its reason.

#include "GuiTestSupport.h"

#include <EngineTestDoubles.h>
#include <FlashBasicDialog.h>
#include <FlashBasicWidget.h>
#include <ToolConst.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const Qt::WindowFlags kWindowFlags
    = Qt::Dialog | Qt::SubWindow | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

class FlashBasicDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    FlashDevice2Ptr device(const QString& serial)
    {
        return enginetest::makeDevice(&m_scanner, Mos, FlashDevice2::Idle, serial);
    }
    static QPushButton* start(const FlashBasicDialog& dialog)
    {
        return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes);
    }
    static QPushButton* cancel(const FlashBasicDialog& dialog)
    {
        return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No);
    }

    guitest::FlashPageSettings m_settings;
    QTemporaryDir m_folder;
    enginetest::CountingScanner m_scanner;
};

TEST_F(FlashBasicDialogTest, TheButtonsFollowTheLoad)
{
    const QString file = guitest::copyFixture(QStringLiteral("three-configurations.json"), m_folder.path());
    FlashBasicDialog dialog(nullptr, device(QStringLiteral("PHONE42")), file, kWindowFlags);
    EXPECT_EQ(dialog.windowTitle(), QCoreApplication::applicationName());
    EXPECT_EQ(start(dialog)->text(), QStringLiteral("Start to flash the device PHONE42"));
    EXPECT_EQ(cancel(dialog)->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(start(dialog)->isEnabled());
    EXPECT_FALSE(cancel(dialog)->isEnabled());
    EXPECT_EQ(dialog.minimumHeight(), 180);

    FlashBasicWidget* page = dialog.findChild<FlashBasicWidget*>();
    ASSERT_NE(page, nullptr);
    // The state of both buttons when the load first announces itself.
    std::vector<std::pair<bool, bool>> atFirst;
    QObject::connect(page, &FlashBasicWidget::flashFileChanged, &dialog, [&](bool) {
        if (atFirst.empty()) {
            atFirst.emplace_back(start(dialog)->isEnabled(), cancel(dialog)->isEnabled());
        }
    });

    // The load starts when the event loop next runs.
    dialog.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(atFirst.size(), 1u);
    EXPECT_EQ(atFirst.front(), std::make_pair(false, true));
    EXPECT_TRUE(start(dialog)->isEnabled());
    EXPECT_TRUE(cancel(dialog)->isEnabled());
    const QLabel* status = nullptr;
    for (const QLabel* label : dialog.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        status = label;
    }
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Flash file ") + file + QStringLiteral(" [Bravo] loaded"));
    EXPECT_TRUE(status->wordWrap());
    // The page keeps its natural height: no blank band above its choices.
    dialog.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->height(), page->sizeHint().height());
}

TEST_F(FlashBasicDialogTest, AFailedLoadLeavesOnlyCancel)
{
    const QString file = guitest::copyFixture(QStringLiteral("not-a-flash-file.txt"), m_folder.path());
    FlashBasicDialog dialog(nullptr, device(QString()), file, kWindowFlags);
    EXPECT_EQ(start(dialog)->text(), QStringLiteral("Start to flash"));
    guitest::ModalAnswerer answers;
    answers.then(
        [](QWidget* window) {
            EXPECT_FALSE(start(*static_cast<FlashBasicDialog*>(window))->isEnabled());
            guitest::ModalAnswerer::click(window, QStringLiteral("Cancel"));
        },
        // Once the load has begun (Cancel enabled) and ended (busy indicator hidden again).
        [&dialog](QWidget*) {
            return cancel(dialog)->isEnabled()
                && dialog.findChild<QWidget*>(QStringLiteral("widgetProgressBar"))->isHidden();
        });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_TRUE(dialog.getCurrentFlashFile().isNull());
}

TEST_F(FlashBasicDialogTest, OnlyCancelOrStartEndItAndStartReturnsTheChosenConfiguration)
{
    const QString file = guitest::copyFixture(QStringLiteral("three-configurations.json"), m_folder.path());
    FlashBasicDialog dialog(nullptr, device(QStringLiteral("PHONE42")), file, kWindowFlags);
    bool stillOpen = false;
    guitest::ModalAnswerer answers;
    answers.then(
        [&](QWidget* window) {
            // Escape, Return and a close request leave it open.
            QTest::keyClick(window, Qt::Key_Escape);
            QTest::keyClick(window, Qt::Key_Return);
            QTest::keyClick(window, Qt::Key_Enter);
            window->close();
            QCoreApplication::processEvents();
            stillOpen = window->isVisible();
            // Not the first configuration offered, nor the default one.
            QComboBox* configurations = window->findChild<QComboBox*>(QStringLiteral("comboBoxCfgs"));
            configurations->setCurrentIndex(configurations->findData(QStringLiteral("C")));
            guitest::ModalAnswerer::click(window, QStringLiteral("Start to flash the device PHONE42"));
        },
        // Once the file is loaded.
        [&](QWidget*) { return start(dialog)->isEnabled(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(stillOpen);
    ASSERT_FALSE(dialog.getCurrentFlashFile().isNull());
    EXPECT_EQ(dialog.getCurrentFlashFile()->getID(), QStringLiteral("C"));
}

// A load that fails ends with a status line that says so and why; "please
// wait" would stay under the disabled Start for good.
TEST_F(FlashBasicDialogTest, AFailedLoadEndsWithItsReason)
{
    const struct
    {
        const char* name;
        QString file;
        QString status;
    } cases[] = {
        { "a file of another kind",
          guitest::copyFixture(QStringLiteral("not-a-flash-file.txt"), m_folder.path()),
          FlashBasicWidget::NOT_A_FLASH_FILE_REASON },
        { "a flash file that is no JSON",
          guitest::copyFixture(QStringLiteral("broken.json"), m_folder.path()),
          FlashBasicWidget::NOT_A_FLASH_FILE_REASON },
        { "a file that is gone", m_folder.filePath(QStringLiteral("gone.json")),
          FlashBasicWidget::MISSING_FILE_REASON },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashBasicDialog dialog(nullptr, device(QStringLiteral("PHONE42")), c.file, kWindowFlags);
        QLabel* status = nullptr;
        for (QLabel* label : dialog.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            status = label;
        }
        ASSERT_NE(status, nullptr);
        dialog.show();
        ASSERT_TRUE(vqtest::waitUntil([&] {
            return cancel(dialog)->isEnabled()
                && dialog.findChild<QWidget*>(QStringLiteral("widgetProgressBar"))->isHidden();
        }));
        EXPECT_EQ(status->text(),
                  FlashBasicWidget::LOAD_FAILED_STATUS.arg(QDir::toNativeSeparators(c.file))
                      + QStringLiteral(": ") + c.status);
        EXPECT_FALSE(start(dialog)->isEnabled());
        dialog.hide();
    }
}

} // namespace
