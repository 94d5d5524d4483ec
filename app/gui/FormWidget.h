// A form built from a form description: a JsonObjectList whose elements each
// describe one input field. The form reads what the user entered back as one
// JsonObject keyed by field id, and checks for empty required fields and
// missing input files. It can also lay out rows a caller built itself, and
// offers a ready-made OK/Cancel dialog around a form.
//
// A field description holds "type" (checkbox, combobox, text, textarea,
// file, spinbox, label, hidden), "id" (the widget's object name and the key
// of its value; not needed for a label), "label" (not needed for a hidden
// field; never empty), "tooltip" and "required" (true when absent), then the
// keys of its type: "value" for every type but label; "tristate" for a check
// box ("value" "true"/"checked", "false"/"unchecked", or "greyed"/null when
// tristate); "allowedValues" for a combo box (a map of value to text, or a
// list of strings); "input_mask" for a text; "mode" ("open" or "save") and
// "extensions" for a file; "min", "max", "step", "suffix", "prefix" and
// "specialValue" for a spin box. Any defect refuses the whole description.
#pragma once

#include <JsonObject.h>
#include <JsonObjectList.h>

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QWidget>

class QDialog;
class QDialogButtonBox;
class QFormLayout;

// Rows of a form in order: the label text and the field widget. A row
// without label spans both columns; a row without widget is a text row.
using RecordList = QList<QPair<QString, QWidget*>>;

class FormWidget : public QWidget
{
    Q_OBJECT
public:
    // The row-label suffix of a required field, before the colon.
    static const QString REQUIRED_MARK;

    // An empty form whose font size is the application property
    // "FONT_SIZE_GENERAL" in pixels, in the default font's family.
    explicit FormWidget(QWidget* p_pkParent);

    // The values of the fields by id: booleans (null for a partly checked
    // box), the chosen combo entry's value (null for the blank entry), texts,
    // integers and paths.
    JsonObject getFormData() const;
    // True when a required text, text area, hidden field or file field is empty.
    bool hasRequiredFieldsNotSet() const;
    // True when an open-mode file field names a file that does not exist.
    bool hasInvalidFiles() const;

    // Builds a dialog without parent, titled with the application name, that
    // holds a new form from the description above an OK and Cancel button
    // box wired to accept and reject. The dialog is neither shown nor run;
    // the caller deletes it, and the form and buttons with it. On a refused
    // description the form and the dialog are null (the buttons untouched)
    // and the result is false.
    static bool createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog,
                                 FormWidget*& p_pkForm, QDialogButtonBox*& p_pkButtons);
    static bool createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog,
                                 FormWidget*& p_pkForm);

public slots:
    // Replaces the form by the one the description gives; the folder string
    // (not owned, may be null) is shared by every file field. A refused
    // description leaves the form as it was and returns false.
    bool setForm(const JsonObjectList& p_kData, QString* p_psDefaultFolder = nullptr);
    // Replaces the form by the rows; true.
    bool setForm(const RecordList& p_kData);
    // Removes every field at once; the widgets are deleted by the event loop.
    bool clearForm();

private:
    // Takes every row out of the layout and deletes, on the next pass of the
    // event loop, every widget of the form but the kept ones (widgets a
    // caller lays out again).
    void detachFields(const QSet<QWidget*>& p_kKept);

    QFormLayout* m_pkLayout;
};
