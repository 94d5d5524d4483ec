// The about box: its texts from the application's properties, its links to
// the licence texts next to the program, and its fixed frameless size.

#include "GuiTestSupport.h"

#include <AboutDialog.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Looks a label up by object name. A missing label is reported by name as a non-fatal failure and
// yields a null text, so the remaining checks of the test still run and read that null text
// instead of a null pointer.
QString labelText(const AboutDialog& p_kDialog, const char* p_pcName)
{
    const QLabel* label = p_kDialog.findChild<QLabel*>(QString::fromLatin1(p_pcName));
    EXPECT_NE(label, nullptr) << p_pcName;
    return label != nullptr ? label->text() : QString();
}

TEST(AboutDialog, TextsComeFromTheApplicationProperties)
{
    AboutDialog dialog(nullptr);
    // The expected title is built from the application name that the test process sets, so the
    // expectation follows that name rather than pinning one.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About ") + QCoreApplication::applicationName());

    // The test main stamps the build at 1444917327 s (October 2015).
    const QString copyright = labelText(dialog, "label_copyright");
    EXPECT_TRUE(
        copyright.contains(QStringLiteral("<p>Copyright \u00a9 2015 Corvane. All rights reserved.</p>")))
        << copyright.toStdString();
    EXPECT_TRUE(copyright.contains(QStringLiteral("<p>") + QCoreApplication::applicationName()
                                   + QStringLiteral(" flashes Android phones and SoC boards over USB.</p>")));

    const QString version = labelText(dialog, "label_infos_version");
    EXPECT_TRUE(version.contains(QStringLiteral("<p>Version: 5.3.4.1 x64<br>"))) << version.toStdString();
    EXPECT_TRUE(
        version.contains(QStringLiteral("Build date: Thursday October 15th 2015, 13:55:27 UTC</p><br>")));
    // The Qt line is compared with qVersion(), the version of the Qt library the program runs on,
    // so the check holds on any Qt installation.
    EXPECT_TRUE(version.contains(QStringLiteral("<p>Qt ") + QString::fromLatin1(qVersion())
                                 + QStringLiteral("<br>")));
    // Only the two API prefixes are pinned; whatever text follows each prefix is left unchecked.
    EXPECT_TRUE(version.contains(QStringLiteral("Trelk Downloader API ")));
    EXPECT_TRUE(version.contains(QStringLiteral("DFU Downloader API ")));

    // FONT_SIZE_ABOUT is 11: every block and the issue heading are 11 pixels.
    const QRegularExpression anySize(QStringLiteral("font-size:(\\d+)px"));
    // Each label must be a whole HTML document, from the DOCTYPE to the closing tags. Every
    // font-size in it must be 11. Counting the matches also catches a label whose size declaration
    // is gone, since no match would then be seen.
    for (const char* name : { "label_copyright", "label_infos_version", "label_bug_report", "label_license",
                              "label_third_party_licenses" }) {
        SCOPED_TRACE(name);
        const QString text = labelText(dialog, name);
        EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"")));
        EXPECT_TRUE(text.endsWith(QStringLiteral("</body></html>")));
        int sizes = 0;
        for (auto match = anySize.globalMatch(text); match.hasNext();) {
            EXPECT_EQ(match.next().captured(1), QStringLiteral("11"));
            ++sizes;
        }
        // The bug-report label carries two sizes, one for its block and one for the issue heading;
        // every other label carries one. For example, a count of 0 means the size was dropped, and
        // 2 in the licence label means an extra sized element.
        EXPECT_EQ(sizes, QByteArray(name) == "label_bug_report" ? 2 : 1);
    }
    EXPECT_TRUE(labelText(dialog, "label_bug_report").contains(QStringLiteral("Report an issue:")));
    EXPECT_TRUE(
        labelText(dialog, "label_license")
            .contains(QStringLiteral("<p><a href=\"view_agreement\">View license agreement</a></p>")));
}

TEST(AboutDialog, TheLinksOpenTheLicenceTextsNextToTheProgram)
{
    AboutDialog dialog(nullptr);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Licenses");
    // Pairs a link activated on a label with the local path it must open; the null path of the
    // last case means the link must open nothing at all.
    const struct
    {
        const char* label;
        QString link;
        QString opened; // null: nothing is opened
    } cases[] = {
        { "label_license", QStringLiteral("view_agreement"),
          folder + QStringLiteral("/license-agreement.txt") },
        { "label_license", QStringLiteral("VIEW_AGREEMENT"),
          folder + QStringLiteral("/license-agreement.txt") },
        { "label_third_party_licenses", QStringLiteral("view_third_party_licenses"), folder },
        { "label_license", QStringLiteral("view_something_else"), QString() },
    };
    // A fresh recorder per case means each case sees only the URLs its own link opened, not those
    // of earlier cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        guitest::UrlRecorder urls;
        QLabel* label = dialog.findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(label, nullptr);
        // Emitting the signal runs the dialog's link handler without any mouse event. The
        // upper-case case shows the link word is matched without regard to case, and the
        // third-party link opens the licence folder itself rather than a file in it.
        emit label->linkActivated(c.link);
        if (c.opened.isNull()) {
            EXPECT_TRUE(urls.urls().empty());
        } else {
            // Stops the case before front() is read from a list that is empty or holds more than
            // one URL.
            ASSERT_EQ(urls.urls().size(), 1u);
            EXPECT_EQ(urls.urls().front(), QUrl::fromLocalFile(c.opened));
        }
    }
    // The build puts the agreement there.
    EXPECT_TRUE(
        QFileInfo(QDir(QStringLiteral(VQ_BIN_DIR)).filePath(QStringLiteral("Licenses/license-agreement.txt")))
            .isFile());
}

TEST(AboutDialog, AFramelessFixedPanelThatCloseAccepts)
{
    AboutDialog dialog(nullptr);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    dialog.show();
    // The size is read after show(). Equal minimum and maximum sizes of 548x400 mean the panel
    // cannot be resized.
    EXPECT_EQ(dialog.size(), QSize(548, 400));
    EXPECT_EQ(dialog.minimumSize(), QSize(548, 400));
    EXPECT_EQ(dialog.maximumSize(), QSize(548, 400));
    QPushButton* close = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonClose"));
    ASSERT_NE(close, nullptr);
    close->click();
    // The close button accepts the dialog rather than rejecting it, and it hides the dialog.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
