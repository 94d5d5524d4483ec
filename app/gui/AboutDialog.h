// The program's about box: a frameless, fixed-size white panel with the
// product's description and copyright, the version and build of the program,
// the toolkit version and the versions of the two firmware download tools,
// how to report an issue, and two links to the licence texts kept in the
// folder "Licenses" next to the program. A licence text the desktop cannot
// open is logged through the dialog's log handler.
#pragma once

#include <LoggedObject.h>

#include <QDialog>
#include <QString>

class QShowEvent;
class Ui_AboutDialog;

class AboutDialog : public QDialog, public LoggedObject
{
    Q_OBJECT
public:
    // The file of the licence agreement in the folder "Licenses".
    static const QString LICENSE_AGREEMENT_FILE;
    static const QString LICENSES_FOLDER;

    // Builds every text at once; the tools' versions are asked off the
    // graphical thread, which keeps handling its events meanwhile.
    explicit AboutDialog(QWidget* p_pkParent);
    ~AboutDialog() override;

protected:
    // Fixes the dialog at the size of its content.
    void showEvent(QShowEvent* p_pkEvent) override;

private slots:
    // "view_agreement" opens the licence agreement, "view_third_party_licenses"
    // the folder of the licences (any case); other targets do nothing.
    void onLinkActivated(const QString& p_sLink);

private:
    Ui_AboutDialog* m_pkUi;
};
