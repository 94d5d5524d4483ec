/*
 * Turns a list of JSON field descriptions into a form of labelled input widgets and reads their
 * values back. setForm first builds every field through buildField and gives up on the first bad
 * one, leaving the current form as it is. It then passes the visible widgets to the row-based
 * setForm and parents hidden ones straight to the form without a row. Each widget carries its id
 * as object name and its required flag as a property; getFormData, hasRequiredFieldsNotSet and
 * hasInvalidFiles find them again as the form's direct children that are not labels.
 * createFormDialog wraps a new form in a parentless dialog with Ok and Cancel.
 */
#include "FormWidget.h"

#include "FileBrowserDelegate.h"
#include "FileBrowserWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <map>
#include <memory>
#include <vector>

// Appended to a required field's row label as rich text: a red asterisk.
const QString FormWidget::REQUIRED_MARK = QStringLiteral("<span style=\"color:red\">*</span>");

namespace {

// Name of the property where buildField stores a field's required flag; isRequired reads it back.
const char* const kRequiredProperty = "required";

// A field under construction: the widget and the row it goes to.
struct Field
{
    std::unique_ptr<QWidget> widget; // null for a text row
    QString label;
    bool hidden = false;
};

// An optional key: absent gives the default, a value of the wrong form
// refuses the description.
bool optionalString(const JsonObject& p_kField, const QString& p_sKey, QString& p_sOut)
{
    return p_kField.getString(p_sKey, p_sOut) != JsonObject::CONVERT_FAILED;
}

bool optionalInt(const JsonObject& p_kField, const QString& p_sKey, int& p_iOut)
{
    return p_kField.getInt32(p_sKey, p_iOut) != JsonObject::CONVERT_FAILED;
}

bool requiredString(const JsonObject& p_kField, QString& p_sOut)
{
    // Unlike the optional keys, the value must be present and a string; absence refuses the field
    // too.
    return p_kField.getString(QStringLiteral("value"), p_sOut) == JsonObject::CONVERT_OK;
}

std::unique_ptr<QWidget> buildCheckBox(const JsonObject& p_kField)
{
    bool tristate = false;
    // Tristate is optional and defaults to false; only a non-boolean value refuses.
    if (p_kField.getBoolean(QStringLiteral("tristate"), tristate) == JsonObject::CONVERT_FAILED) {
        return nullptr;
    }
    const QString key = QStringLiteral("value");
    if (p_kField.hasValue(key) != JsonObject::CONVERT_OK) {
        return nullptr;
    }
    // A null value is accepted only for a tristate box, where it means partially checked.
    const bool isNull = p_kField.hasNullValue(key) == JsonObject::CONVERT_OK;
    QString value;
    if (!isNull && p_kField.getString(key, value) != JsonObject::CONVERT_OK) {
        return nullptr;
    }
    Qt::CheckState state;
    // Example: "greyed" or null gives partially checked only when tristate; "true" or "checked"
    // gives checked; "false" or "unchecked" gives unchecked; anything else, including "greyed"
    // without tristate, refuses the field.
    if (tristate && (isNull || value == QLatin1String("greyed"))) {
        state = Qt::PartiallyChecked;
    } else if (!isNull && (value == QLatin1String("true") || value == QLatin1String("checked"))) {
        state = Qt::Checked;
    } else if (!isNull && (value == QLatin1String("false") || value == QLatin1String("unchecked"))) {
        state = Qt::Unchecked;
    } else {
        return nullptr;
    }
    auto box = std::make_unique<QCheckBox>();
    box->setTristate(tristate);
    box->setCheckState(state);
    return box;
}

std::unique_ptr<QWidget> buildComboBox(const JsonObject& p_kField, bool p_bRequired)
{
    QString value;
    if (!requiredString(p_kField, value)) {
        return nullptr;
    }
    const QString key = QStringLiteral("allowedValues");
    QVariantMap map;
    QVariantList list;
    // allowedValues is either a map from data key to shown text or a list of strings; a list with
    // any non-string entry refuses the field.
    const bool isMap = p_kField.getMap(key, map) == JsonObject::CONVERT_OK;
    if (!isMap) {
        if (p_kField.getList(key, list) != JsonObject::CONVERT_OK) {
            return nullptr;
        }
        for (const QVariant& entry : list) {
            if (entry.userType() != QMetaType::QString) {
                return nullptr;
            }
        }
    }

    auto combo = std::make_unique<QComboBox>();
    if (!p_bRequired) {
        // An optional combo gets a leading blank item with null data, so the user can leave the
        // choice empty.
        combo->addItem(QString(), QVariant());
    }
    // The search below starts after that blank item, so the stored value is matched only against
    // allowed entries.
    const int first = combo->count();
    if (isMap) {
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            combo->addItem(it.value().toString(), it.key());
        }
    } else {
        for (const QVariant& entry : list) {
            combo->addItem(entry.toString(), entry.toString());
        }
    }
    int selected = -1;
    // The loop keeps the last match, so with duplicate entries the last one is selected.
    for (int i = first; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() == value) {
            selected = i;
        }
    }
    // Example: an optional map combo with value "" and no "" key selects the blank item at index
    // 0; a list combo gets no such fallback.
    if (selected < 0 && isMap && !p_bRequired && value.isEmpty()) {
        selected = 0;
    }
    if (selected < 0) {
        // A value that matches no allowed entry refuses the whole description.
        return nullptr;
    }
    combo->setCurrentIndex(selected);
    return combo;
}

std::unique_ptr<QWidget> buildText(const JsonObject& p_kField)
{
    QString value;
    QString mask;
    if (!requiredString(p_kField, value) || !optionalString(p_kField, QStringLiteral("input_mask"), mask)) {
        return nullptr;
    }
    auto line = std::make_unique<QLineEdit>();
    line->setText(value);
    // With no input_mask key the mask stays empty, so the line edit has no mask.
    line->setInputMask(mask);
    return line;
}

std::unique_ptr<QWidget> buildTextArea(const JsonObject& p_kField)
{
    QString value;
    if (!requiredString(p_kField, value)) {
        return nullptr;
    }
    auto area = std::make_unique<QPlainTextEdit>();
    area->setPlainText(value);
    return area;
}

std::unique_ptr<QWidget> buildFile(const JsonObject& p_kField, const QString& p_sLabel, QString* p_psFolder)
{
    // Mode names other than "open" and "save" refuse the field; an absent mode means open.
    static const std::map<QString, FileBrowserWidget::WindowType> modes {
        { QStringLiteral("open"), FileBrowserWidget::Open },
        { QStringLiteral("save"), FileBrowserWidget::Save },
    };
    QString modeName = QStringLiteral("open");
    QString value;
    QString extensions;
    if (!optionalString(p_kField, QStringLiteral("mode"), modeName) || !requiredString(p_kField, value)
        || !optionalString(p_kField, QStringLiteral("extensions"), extensions)) {
        return nullptr;
    }
    const auto mode = modes.find(modeName);
    if (mode == modes.end()) {
        return nullptr;
    }
    auto chooser = std::make_unique<FileBrowserWidget>(nullptr);
    chooser->setWindowType(mode->second);
    // Example: label "Firmware" in open mode gives the title "Open Firmware file".
    chooser->setDialogTitle((mode->second == FileBrowserWidget::Open ? QStringLiteral("Open %1 file")
                                                                     : QStringLiteral("Save %1 file"))
                                .arg(p_sLabel));
    chooser->setFile(value);
    // The field's extensions filter comes first, then the all-files filter, joined by ";;" as Qt
    // file filters expect.
    chooser->setFileFilters(extensions + QStringLiteral(";;") + FileBrowserDelegate::ALL_FILES_FILTER);
    chooser->setDefaultFolderHandle(p_psFolder);
    return chooser;
}

std::unique_ptr<QWidget> buildSpinBox(const JsonObject& p_kField)
{
    int value = 0;
    int minimum = 0;
    // Defaults when keys are absent: minimum 0, maximum INT_MAX, step 1; the value itself must be
    // an integer.
    int maximum = INT_MAX;
    int step = 1;
    QString suffix;
    QString prefix;
    QString special;
    if (p_kField.getInt32(QStringLiteral("value"), value) != JsonObject::CONVERT_OK
        || !optionalInt(p_kField, QStringLiteral("min"), minimum)
        || !optionalInt(p_kField, QStringLiteral("max"), maximum)
        || !optionalInt(p_kField, QStringLiteral("step"), step)
        || !optionalString(p_kField, QStringLiteral("suffix"), suffix)
        || !optionalString(p_kField, QStringLiteral("prefix"), prefix)
        || !optionalString(p_kField, QStringLiteral("specialValue"), special)) {
        return nullptr;
    }
    auto spin = std::make_unique<QSpinBox>();
    // The range is set before the value so the value is not clamped by QSpinBox's default range of
    // 0 to 99; example: value 500 set first would become 99.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    spin->setPrefix(prefix);
    spin->setSpecialValueText(special);
    spin->setSingleStep(step);
    return spin;
}

// Builds one field; false refuses the description.
bool buildField(const JsonObject& p_kField, QString* p_psFolder, Field& p_kOut)
{
    QString type;
    // A type is required for every field.
    if (p_kField.getString(QStringLiteral("type"), type) != JsonObject::CONVERT_OK) {
        return false;
    }
    const bool isLabel = type == QLatin1String("label");
    const bool isHidden = type == QLatin1String("hidden");
    QString id;
    // An id is required for every field but a label.
    if (p_kField.getString(QStringLiteral("id"), id) != JsonObject::CONVERT_OK && !isLabel) {
        return false;
    }
    QString tooltip;
    if (!optionalString(p_kField, QStringLiteral("tooltip"), tooltip)) {
        return false;
    }
    QString label;
    const JsonObject::ConvertResult labelRead = p_kField.getString(QStringLiteral("label"), label);
    // A label is required except on hidden fields, and when present it must not be empty; a hidden
    // field may leave it out but not give "".
    if ((labelRead != JsonObject::CONVERT_OK && !isHidden)
        || (labelRead == JsonObject::CONVERT_OK && label.isEmpty())) {
        return false;
    }
    // Fields are required unless they say otherwise; only a non-boolean value refuses.
    bool required = true;
    if (p_kField.getBoolean(QStringLiteral("required"), required) == JsonObject::CONVERT_FAILED) {
        return false;
    }

    if (isLabel) {
        // A label field makes a text-only row: its widget stays null.
        p_kOut.label = label;
        return true;
    }
    if (isHidden) {
        // A hidden field becomes a hidden plain-text area, so getFormData returns its value under
        // its id. It gets no row and no required property, and isRequired counts it as required,
        // so an empty hidden value makes hasRequiredFieldsNotSet true.
        QString value;
        if (!requiredString(p_kField, value)) {
            return false;
        }
        auto area = std::make_unique<QPlainTextEdit>();
        area->setObjectName(id);
        area->setPlainText(value);
        area->hide();
        p_kOut.widget = std::move(area);
        p_kOut.hidden = true;
        return true;
    }

    std::unique_ptr<QWidget> widget;
    if (type == QLatin1String("checkbox")) {
        widget = buildCheckBox(p_kField);
    } else if (type == QLatin1String("combobox")) {
        widget = buildComboBox(p_kField, required);
    } else if (type == QLatin1String("text")) {
        widget = buildText(p_kField);
    } else if (type == QLatin1String("textarea")) {
        widget = buildTextArea(p_kField);
    } else if (type == QLatin1String("file")) {
        widget = buildFile(p_kField, label, p_psFolder);
    } else if (type == QLatin1String("spinbox")) {
        widget = buildSpinBox(p_kField);
    }
    // An unknown type leaves the widget null and refuses the field, like a builder's refusal.
    if (!widget) {
        return false;
    }
    // Example: required label "Port" gives "Port" with the red asterisk and a colon; optional
    // gives "Port:".
    p_kOut.label = label + (required ? FormWidget::REQUIRED_MARK : QString()) + QLatin1Char(':');
    // A tooltip of only whitespace is ignored.
    if (!tooltip.trimmed().isEmpty()) {
        widget->setToolTip(tooltip);
    }
    widget->setProperty(kRequiredProperty, required);
    widget->setObjectName(id);
    p_kOut.widget = std::move(widget);
    return true;
}

bool isRequired(const QWidget* p_pkWidget)
{
    const QVariant required = p_pkWidget->property(kRequiredProperty);
    // A missing or non-boolean property counts as required.
    return !required.isValid() || !required.canConvert<bool>() || required.toBool();
}

// The form's own field widgets in child order: row labels excluded.
QList<QWidget*> fieldWidgets(const QWidget* p_pkForm)
{
    QList<QWidget*> fields;
    // Only direct children are read, so widgets nested inside a field are not taken for fields.
    // QLabel children are skipped because they are the row labels and text rows the layout shows.
    for (QWidget* child : p_pkForm->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel*>(child) == nullptr) {
            fields << child;
        }
    }
    return fields;
}

} // namespace

FormWidget::FormWidget(QWidget* p_pkParent)
    : QWidget(p_pkParent)
    , m_pkLayout(new QFormLayout(this))
{
    m_pkLayout->setContentsMargins(0, 0, 0, 0);
    // Font size comes from the application property FONT_SIZE_GENERAL, in pixels, with the default
    // font family.
    setStyleSheet(QStringLiteral("font : %1px \"%2\";")
                      .arg(qApp->property("FONT_SIZE_GENERAL").toInt())
                      .arg(QFont().family()));
}

bool FormWidget::setForm(const JsonObjectList& p_kData, QString* p_psDefaultFolder)
{
    // Every field is built before the form is touched, so a refusal part way leaves the current
    // form whole.
    std::vector<Field> fields;
    for (const JsonObject& description : p_kData) {
        Field field;
        if (!buildField(description, p_psDefaultFolder, field)) {
            // The fields built so far go with the vector; the form stays.
            return false;
        }
        fields.push_back(std::move(field));
    }

    RecordList rows;
    std::vector<std::unique_ptr<QWidget>> hidden;
    for (Field& field : fields) {
        if (field.hidden) {
            hidden.push_back(std::move(field.widget));
        } else {
            // release hands the widget to the row-based setForm, which parents it to the form.
            rows.append(qMakePair(field.label, field.widget.release()));
        }
    }
    // This drops every current child not in the rows, including hidden widgets from an earlier
    // form; the new hidden widgets are not children yet, so they survive.
    setForm(rows);
    for (std::unique_ptr<QWidget>& widget : hidden) {
        // Parented after the rows are set so detachFields cannot delete them; having no row, they
        // stay hidden.
        widget.release()->setParent(this);
    }
    return true;
}

bool FormWidget::setForm(const RecordList& p_kData)
{
    // Widgets passed in again are kept by detachFields instead of being deleted while they are
    // being placed.
    QSet<QWidget*> kept;
    for (const QPair<QString, QWidget*>& row : p_kData) {
        kept.insert(row.second);
    }
    detachFields(kept);
    for (const QPair<QString, QWidget*>& row : p_kData) {
        // A null widget with a label becomes a text row; a null widget with no label adds nothing.
        if (row.second != nullptr) {
            row.second->setParent(this);
            // An empty label gives the widget the whole row width.
            if (row.first.isEmpty()) {
                m_pkLayout->addRow(row.second);
            } else {
                m_pkLayout->addRow(row.first, row.second);
            }
        } else if (!row.first.isEmpty()) {
            m_pkLayout->addRow(new QLabel(row.first, this));
        }
    }
    // Forces the layout to recompute after rows were taken and added.
    m_pkLayout->invalidate();
    return true;
}

bool FormWidget::clearForm()
{
    // Keeping nothing drops every row and child widget.
    detachFields(QSet<QWidget*>());
    return true;
}

void FormWidget::detachFields(const QSet<QWidget*>& p_kKept)
{
    // The layout hands the row's items over: they are freed here, the
    // widgets they held below.
    while (m_pkLayout->rowCount() > 0) {
        // Taking row 0 again and again empties the layout from the top until no row is left.
        const QFormLayout::TakeRowResult row = m_pkLayout->takeRow(0);
        delete row.labelItem;
        delete row.fieldItem;
    }
    // Children not kept are hidden and unparented at once, but deleted only through deleteLater,
    // so a widget whose own signal led here is not destroyed while still in use.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (p_kKept.contains(child)) {
            continue;
        }
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

JsonObject FormWidget::getFormData() const
{
    JsonObject data;
    for (QWidget* widget : fieldWidgets(this)) {
        const QString id = widget->objectName();
        if (const QCheckBox* box = qobject_cast<QCheckBox*>(widget)) {
            const Qt::CheckState state = box->checkState();
            // A partially checked box gives a null value; otherwise a boolean.
            data.setValue(id, state == Qt::PartiallyChecked ? QVariant() : QVariant(state == Qt::Checked));
        } else if (const QComboBox* combo = qobject_cast<QComboBox*>(widget)) {
            // Current data is the map key, or the text for a list combo, and it is null for the
            // blank item.
            data.setValue(id, combo->currentData());
        } else if (const QLineEdit* line = qobject_cast<QLineEdit*>(widget)) {
            data.setValue(id, line->text());
        } else if (const QPlainTextEdit* area = qobject_cast<QPlainTextEdit*>(widget)) {
            data.setValue(id, area->toPlainText());
        } else if (const QSpinBox* spin = qobject_cast<QSpinBox*>(widget)) {
            data.setValue(id, spin->value());
        } else if (const FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(widget)) {
            data.setValue(id, chooser->getFile());
        }
    }
    return data;
}

bool FormWidget::hasRequiredFieldsNotSet() const
{
    // Only line edits, text areas and file choosers can be unset; check boxes, combos and spin
    // boxes always count as filled, even on a blank combo item.
    for (QWidget* widget : fieldWidgets(this)) {
        if (!isRequired(widget)) {
            continue;
        }
        const QLineEdit* line = qobject_cast<QLineEdit*>(widget);
        const QPlainTextEdit* area = qobject_cast<QPlainTextEdit*>(widget);
        const FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(widget);
        if ((line != nullptr && line->text().isEmpty()) || (area != nullptr && area->toPlainText().isEmpty())
            || (chooser != nullptr && chooser->getFile().isEmpty())) {
            return true;
        }
    }
    return false;
}

bool FormWidget::hasInvalidFiles() const
{
    for (QWidget* widget : fieldWidgets(this)) {
        const FileBrowserWidget* chooser = qobject_cast<FileBrowserWidget*>(widget);
        // Only open-mode choosers with a non-empty path are checked; a save path need not exist.
        if (chooser != nullptr && chooser->getWindowType() == FileBrowserWidget::Open
            && !chooser->getFile().isEmpty() && !QFileInfo::exists(chooser->getFile())) {
            return true;
        }
    }
    return false;
}

bool FormWidget::createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog,
                                  FormWidget*& p_pkForm, QDialogButtonBox*& p_pkButtons)
{
    p_pkForm = new FormWidget(nullptr);
    // A null folder gives file fields in the dialog no default-folder handle.
    if (!p_pkForm->setForm(p_kDescription, nullptr)) {
        delete p_pkForm;
        p_pkForm = nullptr;
        // On failure the buttons reference is left as it was.
        p_pkDialog = nullptr;
        return false;
    }
    // The dialog has no parent, so the caller owns it and, through it, the form and the buttons.
    p_pkDialog = new QDialog(nullptr);
    p_pkDialog->setWindowTitle(QCoreApplication::applicationName());
    QVBoxLayout* layout = new QVBoxLayout(p_pkDialog);
    layout->addWidget(p_pkForm);
    p_pkButtons
        = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, p_pkDialog);
    layout->addWidget(p_pkButtons);
    QObject::connect(p_pkButtons, &QDialogButtonBox::accepted, p_pkDialog, &QDialog::accept);
    QObject::connect(p_pkButtons, &QDialogButtonBox::rejected, p_pkDialog, &QDialog::reject);
    return true;
}

bool FormWidget::createFormDialog(const JsonObjectList& p_kDescription, QDialog*& p_pkDialog,
                                  FormWidget*& p_pkForm)
{
    QDialogButtonBox* buttons = nullptr;
    // This overload drops the button box; it remains owned by the dialog.
    return createFormDialog(p_kDescription, p_pkDialog, p_pkForm, buttons);
}
