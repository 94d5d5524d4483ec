// The firmware-download command's definition: reading a "trelkDownloader"
// entry, the fixed constructor, the stored and device argument lists with
// the SoC serial and the GP flag override, and the text, JSON and editor
// forms.

#include "DownloadTestSupport.h"

#include <TrelkFlashCommand.h>

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// The description an entry gets when it has none; the fixed constructor uses it too.
const QString kDefaultDescription = QStringLiteral("Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***");

QSharedPointer<FlashConfiguration> configuration()
{
    // Passed only to getDetails.
    return QSharedPointer<FlashConfiguration>(
        new FlashConfiguration(DnxFw, FlashConfiguration::Disabled, QStringLiteral("c"), QStringLiteral("c"),
                               QString(), QString(), QString(), false, {}, {}));
}

const TrelkFlashCommand* asTrelk(const QSharedPointer<FlashCommand>& command)
{
    // Yields null for any other command kind, so the ASSERTs on it catch a wrong kind.
    return qobject_cast<const TrelkFlashCommand*>(command.data());
}

// The value of the editor field with the id.
QString fieldValue(const JsonObjectList& fields, const QString& id)
{
    // Returns "<no field>" when the id is absent, so a missing field cannot pass for an empty
    // value.
    for (const JsonObject& field : fields) {
        QString fieldId;
        field.getString(QStringLiteral("id"), fieldId);
        if (fieldId == id) {
            QString value;
            field.getString(QStringLiteral("value"), value);
            return value;
        }
    }
    return QStringLiteral("<no field>");
}

} // namespace

TEST(TrelkFlashCommandTest, ReadingAnEntry)
{
    struct ReadCase
    {
        const char* name;
        const char* entry;
        // Null: no command.
        const char* description;
        // The stored argument list the command must hold afterwards.
        QStringList stored;
        // The ERROR line logged, or null for none of this kind's own.
        const char* error;
    };
    // Stored order: IFWI DnX, IFWI, OS DnX, OS, GP flag, misc DnX, soft fuse, then the wipe as "0"
    // or "1".
    const QStringList full
        = { "dnx.bin", "ifwi.bin", "osdnx.bin", "os.img", "GP7", "xxr.bin", "fuse.bin", "0" };
    // Notes on the cases. An empty OS or OS DnX stays empty, while an empty or "none" misc DnX or
    // soft fuse is stored as "none". A number is kept as its text. An object or list value, or a
    // missing gpflag, refuses the entry without this kind's own message. An empty mandatory value
    // refuses it with one.
    const std::vector<ReadCase> cases = {
        { "every key", R"({"tool": "trelkDownloader", "description": "mine", "ifwi": "ifwi.bin",
            "ifwi_dnx": "dnx.bin", "os": "os.img", "os_dnx": "osdnx.bin", "gpflag": "GP7",
            "xxr_dnx": "xxr.bin", "soft_fuse": "fuse.bin"})",
          "mine", full, nullptr },
        // A 3.0 entry without description is otherwise refused.
        { "no description: the default, also in 3.0",
          R"({"tool": "trelkDownloader", "ifwi": "i", "ifwi_dnx": "d", "gpflag": "g"})",
          "Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***",
          { "d", "i", "", "", "g", "none", "none", "0" },
          nullptr },
        { "empty and none optional files store none",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "d", "gpflag": "g",
            "xxr_dnx": "", "soft_fuse": "none", "os": "", "os_dnx": ""})",
          "x",
          { "d", "i", "", "", "g", "none", "none", "0" },
          nullptr },
        { "a number is read as its text",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "d", "gpflag": 7,
            "os": 12})",
          "x",
          { "d", "i", "", "12", "7", "none", "none", "0" },
          nullptr },
        { "os as an object",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "d",
            "gpflag": "g", "os": {"a": 1}})",
          nullptr,
          {},
          nullptr },
        { "gpflag absent: no message of its own",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "d"})",
          nullptr,
          {},
          nullptr },
        { "gpflag empty",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "d",
            "gpflag": ""})",
          nullptr,
          {},
          "Empty gpflag value, the gpflag is mandatory for Trelk command" },
        { "ifwi empty",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "", "ifwi_dnx": "d",
            "gpflag": "g"})",
          nullptr,
          {},
          "Empty IFWI value, the IFWI is mandatory for Trelk command" },
        { "ifwi_dnx empty",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": "i", "ifwi_dnx": "",
            "gpflag": "g"})",
          nullptr,
          {},
          "Empty IFWI DnX value, the IFWI DnX is mandatory for Trelk command" },
        { "ifwi a list",
          R"({"tool": "trelkDownloader", "description": "x", "ifwi": ["i"], "ifwi_dnx": "d",
            "gpflag": "g"})",
          nullptr,
          {},
          nullptr },
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        const QSharedPointer<FlashCommand> made = command(c.entry);
        const std::vector<Line> lines = messages.lines();
        // Only this kind's own "mandatory" messages are counted, so refusals reported by the
        // generic reader do not affect the count.
        int ownErrors = 0;
        for (const Line& line : lines) {
            ownErrors += line.text.contains(QLatin1String("mandatory for Trelk command")) ? 1 : 0;
        }
        if (c.error) {
            EXPECT_TRUE(messages.has(LOG_ERROR, QString::fromLatin1(c.error))) << describe(lines);
            EXPECT_EQ(ownErrors, 1);
        } else {
            EXPECT_EQ(ownErrors, 0) << describe(lines);
        }
        // A null description means the entry must be refused.
        if (!c.description) {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made) << describe(lines);
        const TrelkFlashCommand* trelk = asTrelk(made);
        ASSERT_NE(trelk, nullptr);
        EXPECT_EQ(trelk->getDescription(), QString::fromUtf8(c.description));
        // The shell data must be the same for every accepted entry: tool trelkburn, a 180000
        // time-out and one try.
        EXPECT_EQ(trelk->getShellData().args, c.stored);
        EXPECT_EQ(trelk->getShellData().tool, QStringLiteral("trelkburn"));
        EXPECT_EQ(trelk->getShellData().timeout, 180000ull);
        EXPECT_EQ(trelk->getShellData().retry, 1ull);
        EXPECT_TRUE(trelk->isMandatory());
        EXPECT_EQ(trelk->getTimeout(), 180000ull);
        EXPECT_EQ(trelk->getType(), FlashTypes::Ifwi);
        EXPECT_EQ(trelk->getToolId(), QStringLiteral("trelkDownloader"));
        EXPECT_TRUE(trelk->isFlashOnlyCommand());
        EXPECT_EQ(trelk->getCaptureFlags(), 0);
    }
}

TEST(TrelkFlashCommandTest, FixedConstructorWipesAndTheJsonFormDropsTheWipe)
{
    // The fixed constructor stores wipe true as "1" and attaches no command data.
    TrelkFlashCommand wiping(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"), QString(), QString(),
                             QStringLiteral("GP7"), QStringLiteral("none"), QString(), true);
    EXPECT_EQ(wiping.getDescription(), kDefaultDescription);
    EXPECT_EQ(wiping.getShellData().args,
              (QStringList { "dnx.bin", "ifwi.bin", "", "", "GP7", "none", "none", "1" }));
    EXPECT_TRUE(wiping.getShellData().commandData == nullptr);

    // Parameters in ${...} form are stored unexpanded. An empty soft fuse becomes "none", while
    // the given misc DnX is kept.
    QScopedPointer<FlashCommand> fromXml(TrelkFlashCommand::constructTrelkCommand(
        QStringLiteral("${ifwi_file}"), QStringLiteral("${fw_dnx_file}"), QString(), QString(),
        QStringLiteral("GP7"), QStringLiteral("${xxr}"), QString(), false));
    ASSERT_TRUE(qobject_cast<TrelkFlashCommand*>(fromXml.data()));
    EXPECT_EQ(static_cast<TrelkFlashCommand*>(fromXml.data())->getShellData().args,
              (QStringList { "${fw_dnx_file}", "${ifwi_file}", "", "", "GP7", "${xxr}", "none", "0" }));

    // No wipe flag, time-out, tries or mandatory flag: read back, it keeps
    // the IFWI.
    const JsonObject json = wiping.toJson();
    // The JSON keeps empty OS fields but leaves out a "none" misc DnX and an empty soft fuse.
    EXPECT_EQ(json.toQVariantMap(),
              entry(R"({"description": "Flashing IFWI: *** DO NOT DISCONNECT THE DEVICE ***",
                  "tool": "trelkDownloader", "ifwi": "ifwi.bin", "ifwi_dnx": "dnx.bin", "os": "", "os_dnx": "",
                  "gpflag": "GP7"})")
                  .toQVariantMap());
    // Read back through the version-3 reader, the missing wipe gives "0".
    const QSharedPointer<FlashCommand> back = FlashCommand::getCommandFromJson(v3(), json);
    ASSERT_TRUE(asTrelk(back));
    EXPECT_EQ(asTrelk(back)->getShellData().args.last(), QStringLiteral("0"));

    // A clone is independent of its source.
    QSharedPointer<FlashCommand> copy;
    {
        // The source is destroyed before the copy is checked.
        TrelkFlashCommand source(QStringLiteral("i"), QStringLiteral("d"), QStringLiteral("o"),
                                 QStringLiteral("od"), QStringLiteral("g"), QStringLiteral("x"),
                                 QStringLiteral("f"), false);
        copy = source.clone();
    }
    ASSERT_TRUE(asTrelk(copy));
    EXPECT_EQ(asTrelk(copy)->getShellData().args, (QStringList { "d", "i", "od", "o", "g", "x", "f", "0" }));
    EXPECT_EQ(copy->getDescription(), kDefaultDescription);
}

TEST(TrelkFlashCommandTest, ToolParametersAndEditorShowTheCommandsOwnValues)
{
    // The arguments are in-process, no solo, GP override on and user flag USERGP.
    DownloadSettings settings(true, false, true, QStringLiteral("USERGP"));
    const TrelkFlashCommand all(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"),
                                QStringLiteral("os.img"), QStringLiteral("osdnx.bin"), QStringLiteral("GP7"),
                                QStringLiteral("xxr.bin"), QStringLiteral("fuse.bin"), true);
    // Parameters list OS DnX before OS and omit the wipe. The GP flag shown is the command's own
    // even while the override is active.
    EXPECT_EQ(all.getToolParameters(),
              QStringLiteral(
                  "IFWI: \"ifwi.bin\" ; IFWI DNX: \"dnx.bin\" ; OS DNX: \"osdnx.bin\" ; OS: \"os.img\" ; "
                  "GPFlag: \"GP7\" ; XXR DNX: \"xxr.bin\" ; Soft fuse: \"fuse.bin\""));
    const TrelkFlashCommand bare(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"), QString(), QString(),
                                 QStringLiteral("GP7"), QString(), QString(), false);
    // Empty optional files are left out entirely.
    EXPECT_EQ(bare.getToolParameters(),
              QStringLiteral("IFWI: \"ifwi.bin\" ; IFWI DNX: \"dnx.bin\" ; GPFlag: \"GP7\""));

    // The template offers the settings' GP flag; a command shows its own.
    EXPECT_EQ(fieldValue(TrelkFlashCommand::getJsonEditorInterfaceTemplate(), QStringLiteral("gpflag")),
              QStringLiteral("USERGP"));
    EXPECT_EQ(fieldValue(TrelkFlashCommand::getJsonEditorInterfaceTemplate(), QStringLiteral("tool")),
              QStringLiteral("trelkDownloader"));
    // Each field must show the command's own value, not the settings' flag.
    const JsonObjectList filled = all.getJsonEditorInterfaceImpl();
    const std::vector<std::pair<const char*, const char*>> expected
        = { { "ifwi", "ifwi.bin" },     { "ifwi_dnx", "dnx.bin" }, { "os", "os.img" },
            { "os_dnx", "osdnx.bin" },  { "gpflag", "GP7" },       { "xxr_dnx", "xxr.bin" },
            { "soft_fuse", "fuse.bin" } };
    for (const auto& field : expected) {
        SCOPED_TRACE(field.first);
        EXPECT_EQ(fieldValue(filled, QString::fromLatin1(field.first)), QString::fromLatin1(field.second));
    }
    // "none" leaves the fields empty.
    EXPECT_EQ(fieldValue(bare.getJsonEditorInterfaceImpl(), QStringLiteral("xxr_dnx")), QString());
    EXPECT_EQ(fieldValue(bare.getJsonEditorInterfaceImpl(), QStringLiteral("soft_fuse")), QString());
}

TEST(TrelkFlashCommandTest, DeviceArgumentsTakeTheSocSerialOrMinusOneAndTheGpOverrideAtPositionFive)
{
    struct DeviceCase
    {
        const char* name;
        // The serial is given to the device; the remaining fields set the solo and GP-override
        // settings and the expected ID and flag.
        QString socSerial;
        bool solo;
        bool forceGp;
        QString userGp;
        QString expectedId;
        QString expectedGp;
    };
    // An empty serial, one holding '&' or '?', or the solo setting all give the ID "-1". The
    // override replaces only the GP flag.
    const std::vector<DeviceCase> cases = {
        { "serial", "SER1", false, false, "USERGP", "SER1", "GP7" },
        { "empty serial", "", false, false, "USERGP", "-1", "GP7" },
        { "serial with &", "AB&C", false, false, "USERGP", "-1", "GP7" },
        { "serial with ?", "?ABC", false, false, "USERGP", "-1", "GP7" },
        { "solo setting", "SER1", true, false, "USERGP", "-1", "GP7" },
        { "GP override", "SER1", false, true, "USERGP", "SER1", "USERGP" },
        { "GP override with the same flag", "SER1", false, true, "GP7", "SER1", "GP7" },
    };
    // The OS file holds the command's GP flag text: only position 5 changes.
    const TrelkFlashCommand command(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"),
                                    QStringLiteral("GP7"), QStringLiteral("GP7"), QStringLiteral("GP7"),
                                    QStringLiteral("GP7"), QStringLiteral("GP7"), false);
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadSettings settings(true, c.solo, c.forceGp, c.userGp);
        // The stored list gets the device ID at its front, making nine entries. Under the
        // override, [dnx, ifwi, GP7, GP7, GP7, ...] becomes [SER1, dnx, ifwi, GP7, GP7, USERGP,
        // ...].
        QStringList list = command.getShellData().args;
        ASSERT_TRUE(command.deviceSpecificParameters(socDevice(c.socSerial), list));
        EXPECT_EQ(list,
                  (QStringList { c.expectedId, "dnx.bin", "ifwi.bin", "GP7", "GP7", c.expectedGp, "GP7",
                                 "GP7", "0" }));
        // The command's own flag stays in its texts.
        EXPECT_TRUE(command.getToolParameters().contains(QStringLiteral("GPFlag: \"GP7\"")));
    }
    QStringList list = command.getShellData().args;
    // Without a device the call reports failure.
    EXPECT_FALSE(command.deviceSpecificParameters(FlashDevice2Ptr(), list));
}

TEST(TrelkFlashCommandTest, DetailsAndTheirOverrideWarningOnEveryCall)
{
    const QSharedPointer<FlashConfiguration> config = configuration();
    const TrelkFlashCommand all(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"),
                                QStringLiteral("os.img"), QStringLiteral("osdnx.bin"), QStringLiteral("GP7"),
                                QStringLiteral("xxr.bin"), QStringLiteral("fuse.bin"), false);
    const TrelkFlashCommand bare(QStringLiteral("ifwi.bin"), QStringLiteral("dnx.bin"), QString(), QString(),
                                 QStringLiteral("GP7"), QString(), QString(), false);
    // Each detail line starts on a new line indented by eight spaces.
    const QString indent = QStringLiteral("\n        ");
    {
        DownloadSettings settings(true);
        MessageRecorder messages;
        // Details list OS before OS DnX and end with the GP flag, an order that differs from
        // getToolParameters. Without the override, nothing is logged.
        EXPECT_EQ(all.getDetails(*config),
                  QStringLiteral("Trelk Downloader:") + indent + "IFWI: ifwi.bin" + indent
                      + "IFWI DnX: dnx.bin" + indent + "OS: os.img" + indent + "OS DnX: osdnx.bin" + indent
                      + "XXR DnX: xxr.bin" + indent + "Soft Fuse: fuse.bin" + indent + "GP Flag: GP7");
        EXPECT_EQ(bare.getDetails(*config),
                  QStringLiteral("Trelk Downloader:") + indent + "IFWI: ifwi.bin" + indent
                      + "IFWI DnX: dnx.bin" + indent + "GP Flag: GP7");
        EXPECT_TRUE(messages.lines().empty()) << describe(messages.lines());
    }
    DownloadSettings settings(true, false, true, QStringLiteral("USERGP"));
    MessageRecorder messages;
    const QString overridden = QStringLiteral("Trelk Downloader:") + indent + "IFWI: ifwi.bin" + indent
        + "IFWI DnX: dnx.bin" + indent + "GP Flag settings (will be used): USERGP" + indent
        + "GP Flag file (for information): GP7";
    // Under the override, the details show both the settings flag and the file's flag, and every
    // call logs the warning again.
    EXPECT_EQ(bare.getDetails(*config), overridden);
    EXPECT_EQ(bare.getDetails(*config), overridden);
    const QString warning
        = QStringLiteral("GP Flag override option is activated in settings, the value USERGP will be used");
    int warnings = 0;
    for (const Line& line : messages.lines()) {
        warnings += (line.level == LOG_WARNING && line.text == warning) ? 1 : 0;
    }
    // Two calls, two warnings: the warning is not issued only once.
    EXPECT_EQ(warnings, 2) << describe(messages.lines());
}
