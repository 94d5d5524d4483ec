// The form built from form descriptions: what is accepted and refused, the
// values read back, the required marks and the checks.

#include "GuiTestSupport.h"

#include <FileBrowserWidget.h>
#include <FormWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <climits>

#include <gtest/gtest.h>

namespace {

// A form description from the JSON text of its field list.
JsonObjectList description(const QByteArray& fields)
{
    // Wraps the list in a "fields" object so JsonObject can parse it. A parse or conversion
    // failure is recorded against the test with the text, and whatever list was read is still
    // returned.
    JsonObject root;
    EXPECT_TRUE(root.loadMemory("{\"fields\": " + fields + "}")) << fields.constData();
    JsonObjectList list;
    EXPECT_EQ(root.getObjectList(QStringLiteral("fields"), list), JsonObject::CONVERT_OK)
        << fields.constData();
    return list;
}

// Parses a JSON object into the map form that getFormData results are compared with; failures are
// reported with the text.
QVariantMap json(const QByteArray& object)
{
    JsonObject parsed;
    EXPECT_TRUE(parsed.loadMemory(object)) << object.constData();
    return parsed.toQVariantMap();
}

// The texts of the form's visible rows: "label|field" for a field row, the
// text alone for a text row.
QStringList rowTexts(const FormWidget& form)
{
    // Expects the form's layout to be a QFormLayout.
    const QFormLayout* layout = qobject_cast<QFormLayout*>(form.layout());
    QStringList rows;
    for (int row = 0; row < layout->rowCount(); ++row) {
        // A spanning row is a text row or a widget without a label: its label's text, or else its
        // widget's object name, as with "box" in RowsOfTheCallerAndClearing.
        if (QLayoutItem* span = layout->itemAt(row, QFormLayout::SpanningRole)) {
            const QLabel* label = qobject_cast<QLabel*>(span->widget());
            rows << (label != nullptr ? label->text() : span->widget()->objectName());
            continue;
        }
        // A field row gives its label text, a '|', then its field widget's object name, which is
        // the field id.
        const QLabel* label = qobject_cast<QLabel*>(layout->itemAt(row, QFormLayout::LabelRole)->widget());
        rows << label->text() + QLatin1Char('|')
                + layout->itemAt(row, QFormLayout::FieldRole)->widget()->objectName();
    }
    return rows;
}

// Loaded before each case, so a refused description can be seen to leave this previous form, and
// its "previous": "old" data, in place.
const QByteArray kPrevious = R"([{"type": "text", "id": "previous", "label": "Previous", "value": "old"}])";

TEST(FormWidget, DescriptionsAreBuiltOrRefusedWhole)
{
    const struct
    {
        const char* name;
        QByteArray fields;
        bool accepted;
        // Compared as a map with the form's data after setForm, whether the description was
        // accepted or refused.
        QByteArray data; // getFormData after the call
        QStringList rows; // checked when not empty
        // Only checked for accepted descriptions.
        bool requiredNotSet;
    } cases[] = {
        { "a text field without id refuses the description and keeps the form",
          R"([{"type": "text", "id": "a", "label": "A", "value": "x"}, {"type": "text", "label": "B", "value": ""}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a label needs no id",
          R"([{"type": "label", "label": "Heading"}])",
          true,
          "{}",
          { "Heading" },
          false },
        { "a field is required unless it says otherwise",
          R"([{"type": "text", "id": "t", "label": "Name", "value": ""},
              {"type": "text", "id": "o", "label": "Note", "value": "", "required": false}])",
          true,
          R"({"t": "", "o": ""})",
          { "Name<span style=\"color:red\">*</span>:|t", "Note:|o" },
          true },
        { "an optional empty text is not missing",
          R"([{"type": "text", "id": "o", "label": "Note", "value": "", "required": false}])",
          true,
          R"({"o": ""})",
          { "Note:|o" },
          false },
        { "a hidden field left empty is missing",
          R"([{"type": "hidden", "id": "h", "value": ""}])",
          true,
          R"({"h": ""})",
          {},
          true },
        { "a hidden field with a value",
          R"([{"type": "hidden", "id": "h", "value": "v"}])",
          true,
          R"({"h": "v"})",
          {},
          false },
        { "greyed without tristate is refused",
          R"([{"type": "checkbox", "id": "c", "label": "C", "value": "greyed"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "greyed with tristate reads back as null",
          R"([{"type": "checkbox", "id": "c", "label": "C", "value": "greyed", "tristate": true}])",
          true,
          R"({"c": null})",
          {},
          false },
        { "null with tristate reads back as null",
          R"([{"type": "checkbox", "id": "c", "label": "C", "value": null, "tristate": true}])",
          true,
          R"({"c": null})",
          {},
          false },
        { "null without tristate is refused",
          R"([{"type": "checkbox", "id": "c", "label": "C", "value": null}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a check box without value is refused",
          R"([{"type": "checkbox", "id": "c", "label": "C", "tristate": true}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "check box values",
          R"([{"type": "checkbox", "id": "b", "label": "B", "value": true},
              {"type": "checkbox", "id": "c", "label": "C", "value": "checked"},
              {"type": "checkbox", "id": "u", "label": "U", "value": "unchecked"}])",
          true,
          R"({"b": true, "c": true, "u": false})",
          {},
          false },
        { "an unknown check box value is refused",
          R"([{"type": "checkbox", "id": "c", "label": "C", "value": "maybe"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "an optional map combo with an empty value selects the blank entry",
          R"([{"type": "combobox", "id": "m", "label": "M", "value": "", "required": false,
               "allowedValues": {"k1": "One", "k2": "Two"}}])",
          true,
          R"({"m": null})",
          {},
          false },
        { "an optional list combo never selects the blank entry",
          R"([{"type": "combobox", "id": "l", "label": "L", "value": "", "required": false,
               "allowedValues": ["a", "b"]}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "combo values are the map keys and the list strings",
          R"([{"type": "combobox", "id": "m", "label": "M", "value": "k2", "allowedValues": {"k1": "One", "k2": "Two"}},
              {"type": "combobox", "id": "l", "label": "L", "value": "b", "allowedValues": ["a", "b"]}])",
          true,
          R"({"m": "k2", "l": "b"})",
          {},
          false },
        { "a combo value that matches no entry is refused",
          R"([{"type": "combobox", "id": "m", "label": "M", "value": "k3", "required": false,
               "allowedValues": {"k1": "One"}}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a file mode is lower case",
          R"([{"type": "file", "id": "f", "label": "Image", "value": "", "mode": "Save"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a file field reads back its path",
          R"([{"type": "file", "id": "f", "label": "Image", "value": "/tmp/a.img", "mode": "save"}])",
          true,
          R"({"f": "/tmp/a.img"})",
          {},
          false },
        { "a spin box needs a value",
          R"([{"type": "spinbox", "id": "s", "label": "S"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a spin box and a text area",
          R"([{"type": "spinbox", "id": "s", "label": "S", "value": 5},
              {"type": "textarea", "id": "a", "label": "A", "value": "two\nlines"}])",
          true,
          R"({"s": 5, "a": "two\nlines"})",
          {},
          false },
        { "an empty description gives an empty form", "[]", true, "{}", {}, false },
        { "an unknown type is refused",
          R"([{"type": "slider", "id": "x", "label": "X", "value": "1"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "an empty label is refused",
          R"([{"type": "text", "id": "t", "label": "", "value": ""}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "a tool tip must be text",
          R"([{"type": "text", "id": "t", "label": "T", "value": "", "tooltip": {"text": "T"}}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "required must be a boolean",
          R"([{"type": "text", "id": "t", "label": "T", "value": "", "required": "yes"}])",
          false,
          R"({"previous": "old"})",
          {},
          false },
        { "of two fields with one id the hidden one, built last, wins",
          R"([{"type": "hidden", "id": "x", "value": "hidden"}, {"type": "text", "id": "x", "label": "X", "value": "shown"}])",
          true,
          R"({"x": "hidden"})",
          {},
          false },
    };
    // Each case starts from a new form holding kPrevious, so a refusal is recognised by that
    // form's data surviving unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormWidget form(nullptr);
        ASSERT_TRUE(form.setForm(description(kPrevious)));
        // The description's result must match accepted: refused descriptions leave the previous
        // data, and accepted ones replace it whole. Required labels carry a red asterisk, hidden
        // fields add no row, and tristate check boxes read back as null when greyed.
        EXPECT_EQ(form.setForm(description(c.fields)), c.accepted);
        EXPECT_EQ(form.getFormData().toQVariantMap(), json(c.data));
        if (!c.rows.isEmpty()) {
            EXPECT_EQ(rowTexts(form), c.rows);
        }
        if (c.accepted) {
            EXPECT_EQ(form.hasRequiredFieldsNotSet(), c.requiredNotSet);
        }
    }
}

TEST(FormWidget, FieldWidgetsCarryTheirSettings)
{
    // The folder handed to setForm below is where the file chooser opens.
    FormWidget form(nullptr);
    QTemporaryDir images;
    QString folder = images.path();
    ASSERT_TRUE(form.setForm(description(R"x([
        {"type": "file", "id": "f", "label": "Image", "value": "", "extensions": "Images (*.img)", "tooltip": "The image"},
        {"type": "spinbox", "id": "s", "label": "Count", "value": 7},
        {"type": "spinbox", "id": "d", "label": "Delay", "value": 50, "min": 10, "max": 90, "step": 5,
         "suffix": " ms", "prefix": "~", "specialValue": "none"},
        {"type": "text", "id": "t", "label": "Serial", "value": "AB12", "input_mask": "AA99", "tooltip": "  "}
    ])x"),
                             &folder));

    const FileBrowserWidget* file = form.findChild<FileBrowserWidget*>(QStringLiteral("f"));
    ASSERT_NE(file, nullptr);
    // With no mode given, the file field opens files rather than saving them.
    EXPECT_EQ(file->getWindowType(), FileBrowserWidget::Open);
    EXPECT_EQ(file->toolTip(), QStringLiteral("The image"));
    EXPECT_TRUE(file->property("required").toBool());

    const QSpinBox* count = form.findChild<QSpinBox*>(QStringLiteral("s"));
    ASSERT_NE(count, nullptr);
    // Without min, max or step, a spin box runs from 0 to INT_MAX in steps of 1.
    EXPECT_EQ(count->minimum(), 0);
    EXPECT_EQ(count->maximum(), INT_MAX);
    EXPECT_EQ(count->singleStep(), 1);
    const QSpinBox* delay = form.findChild<QSpinBox*>(QStringLiteral("d"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->minimum(), 10);
    EXPECT_EQ(delay->maximum(), 90);
    EXPECT_EQ(delay->singleStep(), 5);
    EXPECT_EQ(delay->suffix(), QStringLiteral(" ms"));
    EXPECT_EQ(delay->prefix(), QStringLiteral("~"));
    EXPECT_EQ(delay->specialValueText(), QStringLiteral("none"));

    const QLineEdit* serial = form.findChild<QLineEdit*>(QStringLiteral("t"));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->inputMask(), QStringLiteral("AA99"));
    // The tool tip made only of spaces leaves the line edit with no tool tip.
    EXPECT_EQ(serial->toolTip(), QString());

    // The chooser's dialog title and filter, and the shared folder it starts from.
    QString title;
    QStringList filters;
    QString start;
    guitest::ModalAnswerer answers;
    // Records the chooser's settings and rejects it, so nothing is chosen and the field keeps its
    // value.
    answers.then([&](QWidget* window) {
        QFileDialog* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        start = dialog->directory().absolutePath();
        dialog->reject();
    });
    // The pointer was found as const, so the cast is needed to open the chooser.
    const_cast<FileBrowserWidget*>(file)->onBrowse();
    // The title is built from the field's label, and the filter list gains "All file(*)" after the
    // given extensions.
    EXPECT_EQ(title, QStringLiteral("Open Image file"));
    EXPECT_EQ(filters, (QStringList { QStringLiteral("Images (*.img)"), QStringLiteral("All file(*)") }));
    EXPECT_EQ(start, folder);
}

TEST(FormWidget, TheChecksOfRequiredFieldsAndInputFiles)
{
    QTemporaryDir folder;
    const QString existing = folder.filePath(QStringLiteral("present.img"));
    // Creates an empty file so the "existing" case points at a real file.
    QFile(existing).open(QIODevice::WriteOnly);
    const QString missing = folder.filePath(QStringLiteral("missing.img"));

    // Each case is one description; the two flags are the expected results of the two checks.
    const struct
    {
        const char* name;
        QString fields;
        bool requiredNotSet;
        bool invalidFiles;
    } cases[] = {
        { "an existing input file",
          QStringLiteral(R"([{"type": "file", "id": "f", "label": "F", "value": "%1"}])").arg(existing),
          false, false },
        { "a missing input file",
          QStringLiteral(R"([{"type": "file", "id": "f", "label": "F", "value": "%1"}])").arg(missing), false,
          true },
        { "an empty required input file",
          QStringLiteral(R"([{"type": "file", "id": "f", "label": "F", "value": ""}])"), true, false },
        { "a missing file to save to",
          QStringLiteral(R"([{"type": "file", "id": "f", "label": "F", "value": "%1", "mode": "save"}])")
              .arg(missing),
          false, false },
        { "an empty required text area",
          QStringLiteral(R"([{"type": "textarea", "id": "a", "label": "A", "value": ""}])"), true, false },
        { "check boxes, combo boxes and spin boxes are never missing",
          QStringLiteral(R"([{"type": "checkbox", "id": "c", "label": "C", "value": "false"},
                             {"type": "combobox", "id": "m", "label": "M", "value": "a", "allowedValues": ["a"]},
                             {"type": "spinbox", "id": "s", "label": "S", "value": 0}])"),
          false, false },
    };
    // A new form per case, since each description has to be accepted before its checks mean
    // anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormWidget form(nullptr);
        ASSERT_TRUE(form.setForm(description(c.fields.toUtf8())));
        EXPECT_EQ(form.hasRequiredFieldsNotSet(), c.requiredNotSet);
        // Only an input file with a path that does not exist counts as invalid. An empty path
        // counts as a missing required value instead, and a save path may name a file that does
        // not exist yet.
        EXPECT_EQ(form.hasInvalidFiles(), c.invalidFiles);
    }
}

TEST(FormWidget, RowsOfTheCallerAndClearing)
{
    FormWidget form(nullptr);
    QLineEdit* line = new QLineEdit;
    line->setObjectName(QStringLiteral("line"));
    QCheckBox* box = new QCheckBox;
    box->setObjectName(QStringLiteral("box"));
    box->setChecked(true);
    // A label with a widget becomes a field row, and a widget with no label a spanning row named
    // by the widget. Text with no widget becomes a text row, and the record with neither gives no
    // row, which leaves three rows.
    EXPECT_TRUE(form.setForm(RecordList { { QStringLiteral("Line:"), line },
                                          { QString(), box },
                                          { QStringLiteral("A text row"), nullptr },
                                          { QString(), nullptr } }));
    EXPECT_EQ(rowTexts(form), (QStringList { "Line:|line", "box", "A text row" }));
    // The data is keyed by the widgets' object names: the empty line edit gives "" and the checked
    // box gives true.
    EXPECT_EQ(form.getFormData().toQVariantMap(), json(R"({"line": "", "box": true})"));
    // Rows of the caller carry no "required" mark and count as required.
    EXPECT_TRUE(form.hasRequiredFieldsNotSet());

    // Laying out the same widgets again keeps them.
    EXPECT_TRUE(form.setForm(RecordList { { QStringLiteral("Again:"), line } }));
    // Runs pending events, including any deferred deletions, before the rows are read, so the line
    // edit that is still shown has been kept.
    QCoreApplication::processEvents();
    EXPECT_EQ(rowTexts(form), (QStringList { "Again:|line" }));

    // Tracks whether clearForm deletes the caller's line edit.
    QPointer<QLineEdit> watched(line);
    EXPECT_TRUE(form.clearForm());
    EXPECT_EQ(form.getFormData().toQVariantMap(), QVariantMap());
    EXPECT_EQ(qobject_cast<QFormLayout*>(form.layout())->rowCount(), 0);
    // Deletions made with deleteLater only happen when deferred-delete events are sent; once they
    // are, the line edit is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST(FormWidget, TheFormDialog)
{
    QDialog* dialog = nullptr;
    FormWidget* form = nullptr;
    QDialogButtonBox* buttons = nullptr;
    // On success the dialog, its form and its button box are handed back through the three
    // references.
    ASSERT_TRUE(FormWidget::createFormDialog(
        description(R"([{"type": "text", "id": "t", "label": "T", "value": "x"}])"), dialog, form, buttons));
    // The caller owns the dialog; the holder deletes it, and with it the form and buttons, at the
    // end of the test.
    std::unique_ptr<QDialog> holder(dialog);
    EXPECT_EQ(dialog->windowTitle(), QCoreApplication::applicationName());
    EXPECT_EQ(form->parentWidget(), dialog);
    ASSERT_NE(buttons, nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    // The form's style sheet sets an 11px font whose family follows the quote.
    EXPECT_TRUE(form->styleSheet().startsWith(QStringLiteral("font : 11px \"")));

    guitest::ModalAnswerer answers;
    answers.thenClick(QStringLiteral("OK"));
    // The queued OK click accepts the modal dialog.
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);

    // The out parameters start as non-null values, so the test can see that a refused description
    // sets them to null.
    QDialog* refused = reinterpret_cast<QDialog*>(1);
    FormWidget* refusedForm = reinterpret_cast<FormWidget*>(1);
    QDialogButtonBox* untouched = nullptr;
    EXPECT_FALSE(
        FormWidget::createFormDialog(description(R"([{"type": "text"}])"), refused, refusedForm, untouched));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(refusedForm, nullptr);
}

} // namespace
