/*
 * Builds the about dialog's rich texts once, in the constructor. Each label gets the same HTML
 * head, sized from an application property, and the same tail. The two tool versions are fetched
 * through a background call, and the constructor waits for the result before filling the version
 * label. The licence labels send their link targets to one slot, which opens a file or folder
 * under "Licenses" next to the executable.
 */
#include "AboutDialog.h"

#include "BackgroundCall.h"
#include "DesktopOpener.h"
#include "ui_AboutDialog.h"

#include <DFUFlashCommand.h>
#include <TrelkFlashCommand.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QShowEvent>
#include <QUrl>

#include <utility>

namespace {

// The head every text block starts with; %1 is the font size in pixels.
const char* const kHead
    = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
      "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">p, li { white-space: "
      "pre-wrap; } p {margin:0px; -qt-block-indent:0; text-indent:0px;}"
      "</style></head><body style=\"font-size:%1px; font-weight:400; font-style:normal; color:#53575e; "
      "background-color:#ffffff;\">";
// Closes the body and html that kHead opens; each label's text ends with it.
const char* const kTail = "</body></html>";

// Link targets written into the licence labels and matched again in onLinkActivated after the
// target is lowered.
const QString kViewAgreement = QStringLiteral("view_agreement");
const QString kViewThirdPartyLicenses = QStringLiteral("view_third_party_licenses");

// Carries both answers out of the background call in a single return value.
struct ToolVersions
{
    QString trelk;
    QString dfu;
};

} // namespace

const QString AboutDialog::LICENSE_AGREEMENT_FILE = QStringLiteral("license-agreement.txt");
const QString AboutDialog::LICENSES_FOLDER = QStringLiteral("Licenses");

// No window frame, so the dialog shows no title bar of its own.
AboutDialog::AboutDialog(QWidget* p_pkParent)
    : QDialog(p_pkParent, Qt::Dialog | Qt::FramelessWindowHint)
    , LoggedObject()
    , m_pkUi(new Ui_AboutDialog)
{
    m_pkUi->setupUi(this);
    setWindowTitle(QStringLiteral("About ") + QCoreApplication::applicationName());
    m_pkUi->label_title->setPixmap(QPixmap(QStringLiteral(":/icons/icons/title_vtq.png")));
    repaint();

    const qint64 buildMs = static_cast<qint64>(qApp->property("APP_BUILD_TIMESTAMP").toDouble() * 1000);
    const int year = QDateTime::fromMSecsSinceEpoch(buildMs).date().year();
    // An unset property gives 0, which yields a zero-pixel font size in every head.
    const int fontSize = qApp->property("FONT_SIZE_ABOUT").toInt();
    // The size fills the %1 in the head, both here and in the bold heading of the report
    // paragraph.
    const QString head = QString::fromLatin1(kHead).arg(fontSize);
    const QString tail = QString::fromLatin1(kTail);

    m_pkUi->label_copyright->setText(head + QStringLiteral("<p>") + QCoreApplication::applicationName()
                                     + QStringLiteral(" flashes Android phones and SoC boards over USB.</p>"
                                                      "<p>Copyright \u00a9 ")
                                     + QString::number(year)
                                     + QStringLiteral(" Corvane. All rights reserved.</p>") + tail);

    // The firmware-download library and the DFU tool are asked on a thread of
    // their own: the DFU tool may take up to 10 s to answer.
    const ToolVersions versions = BackgroundCall::run([]() {
        // Both queries run in the background; their results are only read after run returns.
        ToolVersions found;
        found.trelk = TrelkFlashCommand::toolVersion();
        found.dfu = DFUFlashCommand::toolVersion();
        return found;
    });
    // The Qt version comes from the library loaded at run time (qVersion), not the one the program
    // was built against.
    m_pkUi->label_infos_version->setText(
        head
        + QStringLiteral("<p>Version: %1 %2<br>")
              .arg(qApp->property("APP_FULL_VERSION").toString(), qApp->property("APP_ARCH").toString())
        + QStringLiteral("Build date: %1</p><br>").arg(qApp->property("APP_BUILD_TIME").toString())
        + QStringLiteral("<p>Qt %1<br>").arg(QString::fromLatin1(qVersion()))
        + QStringLiteral("%1 API %2<br>").arg(TrelkFlashCommand::toolName(), versions.trelk)
        + QStringLiteral("%1 API %2<br>").arg(DFUFlashCommand::toolName(), versions.dfu)
        + QStringLiteral("</p>") + tail);

    // Links in this label open in the desktop browser directly, without passing through
    // onLinkActivated.
    m_pkUi->label_bug_report->setOpenExternalLinks(true);
    m_pkUi->label_bug_report->setText(
        head
        + QStringLiteral("<p style=\"font-size:%1px; font-weight:600; color:#086db6;\">Report an issue:</p>")
              .arg(fontSize)
        + QStringLiteral("<p>Please contact the Corvane Customer team.</p><p "
                         "style=\"-qt-paragraph-type:empty;\"></p>")
        + tail);

    // The licence labels keep external opening off, so their targets arrive here as plain strings.
    connect(m_pkUi->label_license, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
    m_pkUi->label_license->setText(head + QStringLiteral("<p><a href=\"") + kViewAgreement
                                   + QStringLiteral("\">View license agreement</a></p>") + tail);

    connect(m_pkUi->label_third_party_licenses, &QLabel::linkActivated, this, &AboutDialog::onLinkActivated);
    m_pkUi->label_third_party_licenses->setText(
        head + QStringLiteral("<p><a href=\"") + kViewThirdPartyLicenses
        + QStringLiteral("\">View third party licenses</a></p>") + tail);
}

// Only the generated form object is deleted here; the widgets it created belong to the dialog.
AboutDialog::~AboutDialog()
{
    delete m_pkUi;
}

// The size is fixed after the base show, once the texts have been laid out. adjustSize fits the
// content, and setFixedSize then stops any resizing.
void AboutDialog::showEvent(QShowEvent* p_pkEvent)
{
    QDialog::showEvent(p_pkEvent);
    adjustSize();
    setFixedSize(size());
}

void AboutDialog::onLinkActivated(const QString& p_sLink)
{
    // Lowering the target makes the match ignore case, since both constants are lower case.
    const QString link = p_sLink.toLower();
    // The folder is located next to the executable, not in the working folder.
    const QString folder = QCoreApplication::applicationDirPath() + QDir::separator() + LICENSES_FOLDER;
    if (link == kViewAgreement) {
        // The handler is passed on so that a file the desktop cannot open gets logged.
        DesktopOpener::open(QUrl::fromLocalFile(folder + QDir::separator() + LICENSE_AGREEMENT_FILE),
                            *getLogHandler());
    } else if (link == kViewThirdPartyLicenses) {
        // This opens the folder itself, so the desktop's file browser shows all the licences.
        DesktopOpener::open(QUrl::fromLocalFile(folder), *getLogHandler());
    }
}
