// Settings files holding values the programs never write: such a value
// ("@Variant(" and the other '@' forms the toolkit deserialises) is dropped
// with one WARNING naming the file and key, the key counts as absent, and
// the rest of the file reads as before.
#include "SettingsFile.h"
#include "FMConst.h"
#include "MessageHandler.h"
#include "ToolConst.h"
#include "UsbPortMap.h"

#include "TestUtils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray readAll(const QString& p_sPath)
{
    QFile file(p_sPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyFixture(const char* p_pName, const QString& p_sTarget)
{
    QFile::remove(p_sTarget);
    return QDir().mkpath(QFileInfo(p_sTarget).absolutePath())
        && QFile::copy(vqtest::fixture(QStringLiteral("core/") + QLatin1String(p_pName)), p_sTarget)
        && QFile::setPermissions(p_sTarget, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QStringList warnings(const QSignalSpy& p_kSpy)
{
    QStringList texts;
    for (const QList<QVariant>& args : p_kSpy) {
        if (args.at(0).value<LOGLEVEL>() == LOG_WARNING) {
            texts << args.at(2).toString();
        }
    }
    return texts;
}

} // namespace

// Each reader over a file whose one line crashed the programs at start.
TEST(SettingsFileTest, ReadersDropTheValueAndKeepTheRest)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct
    {
        const char* name;
        const char* fixture;
        QString path;
        const char* key;
        std::function<void(const QString&)> read;
        std::function<void(const QString&)> check;
        bool fileKept;
    } cases[] = {
        { "options file", "options-with-variant-value.opt", ToolConst::defaultOptionName(), "LOGLEVEL",
          [](const QString&) {
              MessageHandler::instance()->setLogLevel(LOG_DEBUG);
              ToolConst::Init();
          },
          [](const QString& path) {
              // The level's default applies and is written back; the other
              // keys are read.
              EXPECT_EQ(MessageHandler::instance()->getLogLevel(), LOG_INFO);
              EXPECT_EQ(ToolConst::onUsingDownloadDirName, QStringLiteral("/srv/downloads"));
              EXPECT_EQ(ToolConst::TOOL_BEHAVIOR, 2);
              EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("LOGLEVEL")).toString(),
                        QStringLiteral("3"));
          },
          false },
        { "external-tools file", "external-tools-with-variant-value.opt",
          folder.filePath(QStringLiteral("tools.opt")), "Tools/adb",
          [](const QString& path) { FMConst::initExternalTools(path); },
          [](const QString& path) {
              QSettings written(path, QSettings::IniFormat);
              EXPECT_EQ(written.value(QStringLiteral("Tools/adb")).toString(), FMConst::defaultAdbCmd());
              EXPECT_EQ(written.value(QStringLiteral("Tools/mytool")).toString(),
                        QStringLiteral("/bin/true"));
          },
          false },
        { "USB map", "usb-map-with-variant-value.ini", folder.filePath(QStringLiteral("map.ini")),
          "USB_MAP/1-2.2",
          [](const QString& path) {
              UsbPortMap map;
              ASSERT_TRUE(map.loadConfigFile(path));
              EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.1")), QStringLiteral("Left front"));
              EXPECT_EQ(map.getUsb2Port(QStringLiteral("1-2.2")), QStringLiteral("1-2.2"));
          },
          [](const QString&) {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(copyFixture(c.fixture, c.path));
        const QByteArray before = readAll(c.path);
        QSignalSpy log(MessageHandler::instance(), &MessageHandler::newLog);
        c.read(c.path);
        const QStringList dropped = warnings(log).filter(QStringLiteral("never write"));
        ASSERT_EQ(dropped.size(), 1) << warnings(log).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(dropped.first().contains(QFileInfo(c.path).absoluteFilePath()));
        EXPECT_TRUE(dropped.first().contains(QLatin1Char('"') + QLatin1String(c.key) + QLatin1Char('"')));
        c.check(c.path);
        // A reader that writes nothing leaves the file as it was.
        if (c.fileKept) {
            EXPECT_EQ(readAll(c.path), before);
        }
        QFile::remove(c.path);
    }
    QDir(QDir::homePath() + QStringLiteral("/.flasher")).removeRecursively();
    MessageHandler::instance()->setLogLevel(LOG_INFO);
}

// The lines dropped, whatever way the text spells the '@' form; the geometry
// forms stand for every form the toolkit turns into an object, as they are
// harmless to read. The toolkit's own reading of each text agrees: it turns
// a dropped line's value into something other than text, and after the drop
// every value is text.
TEST(SettingsFileTest, DroppedLinesAgreeWithTheToolkitsReading)
{
    const struct
    {
        const char* name;
        QByteArray text;
        QStringList dropped;
        // The toolkit reads every dropped value as something other than
        // text; false where a dropped form reads as text all the same.
        bool exact = true;
        // False where the toolkit's reading would deserialise bytes.
        bool readByToolkit = true;
    } cases[] = {
        { "plain values", "a=1\nb=text\nc=x, y\n", {} },
        { "the forms texts are written in", "a=@@at\nb=@String(x\\0y)\nc=@Invalid()\nd=@@x, y\n", {} },
        { "a serialised object",
          "a=1\nk=@Variant(\\0\\0\\0\\x7f\\0\\xff\\xff\\xff\\xff)\nb=2\n",
          { "k" },
          true,
          false },
        { "a date", "k=@DateTime(\\0\\0\\0\\x10)\n", { "k" }, true, false },
        { "a geometry form", "k=@Rect(1 2 3 4)\n", { "k" } },
        { "all forms", "a=@ByteArray(x)\nb=@Size(1 2)\nc=@Point(1 2)\n", { "a", "b", "c" } },
        { "an unknown form", "k=@Other(x)\nl=@text\n", { "k", "l" }, false },
        { "in a group", "[Tools]\nadb=@Rect(1 2 3 4)\n[General]\nk=@Rect(1 2 3 4)\n", { "Tools/adb", "k" } },
        { "a quoted value", "k=\"@Rect(1 2 3 4)\"\n", { "k" } },
        { "blanks before it", "k=  \t@Rect(1 2 3 4)\n", { "k" } },
        { "a quoted blank before it is text", "k=\" @Rect(1 2 3 4)\"\n", {} },
        { "a hexadecimal escape", "k=\\x40Rect(1 2 3 4)\n", { "k" } },
        { "a long hexadecimal escape", "k=\\x10040Rect(1 2 3 4)\n", { "k" } },
        { "an octal escape", "k=\\100Rect(1 2 3 4)\n", { "k" } },
        { "a dropped escape before it", "k=\\@Rect(1 2 3 4)\n", {} },
        { "a list element", "k=a, @Rect(1 2 3 4), b\n", { "k" } },
        { "a list of texts", "k=a, @@b\n", {} },
        { "a quoted comma", "k=\"a, @Rect(1 2 3 4)\"\n", {} },
        { "a continued line", "k=a\\\n@Rect(1 2 3 4)\nl=\\\n@Rect(1 2 3 4)\n", { "l" } },
        { "a quote over two lines", "k=\"x\n@Rect(1 2 3 4)\"\nl=1\n", {} },
        { "a comment", "; k=@Rect(1 2 3 4)\nl=1 ; @Rect\n", {} },
        { "an escaped key", "%U0041b=@Rect(1 2 3 4)\n", { "Ab" } },
        { "after a byte-order mark",
          "\xef\xbb\xbfk=@Rect(1 2 3 4)\n",
          { QString::fromLatin1("\xef\xbb\xbfk") } },
        { "no equals sign", "@Rect(1 2 3 4)\nk=1\n", {} },
        { "a section line", "[s]k=@Rect(1 2 3 4)\nk=1\n", {} },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsFile::droppedKeys(c.text), c.dropped);
        if (!c.readByToolkit) {
            continue;
        }
        const auto readByToolkit = [&folder, &index](const QByteArray& text) {
            // A new file each time, so no cached reading is reused.
            const QString path = folder.filePath(QStringLiteral("%1.ini").arg(index++));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.close();
            QSettings settings(path, QSettings::IniFormat);
            QVariantMap values;
            for (const QString& key : settings.allKeys()) {
                values.insert(key, settings.value(key));
            }
            return values;
        };
        const QVariantMap before = readByToolkit(c.text);
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (c.exact || !SettingsFile::isTextValue(it.value())) {
                EXPECT_EQ(SettingsFile::isTextValue(it.value()), !c.dropped.contains(it.key()))
                    << it.key().toStdString();
            }
        }
        const QVariantMap after = readByToolkit(SettingsFile::withoutDroppedLines(c.text));
        for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
            EXPECT_TRUE(SettingsFile::isTextValue(it.value())) << it.key().toStdString();
        }
        EXPECT_EQ(after.size(), before.size() - c.dropped.size());
    }
}

// A file with a dropped line is written through the toolkit's INI writer:
// what was set reads back, and the dropped line is gone once written.
TEST(SettingsFileTest, WritingAFileWithADroppedLine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("options.opt"));
    ASSERT_TRUE(copyFixture("options-with-variant-value.opt", path));
    {
        const std::unique_ptr<QSettings> settings = SettingsFile::open(path);
        EXPECT_FALSE(settings->contains(QStringLiteral("LOGLEVEL")));
        EXPECT_EQ(settings->value(QStringLiteral("TOOL_BEHAVIOR")).toString(), QStringLiteral("2"));
        settings->setValue(QStringLiteral("Group/new"), QStringLiteral("@at, x"));
        settings->sync();
        EXPECT_EQ(settings->status(), QSettings::NoError);
    }
    EXPECT_TRUE(SettingsFile::droppedKeys(readAll(path)).isEmpty());
    QSettings written(path, QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("Group/new")).toString(), QStringLiteral("@at, x"));
    EXPECT_EQ(written.value(QStringLiteral("StrOptDownloadDir")).toString(),
              QStringLiteral("/srv/downloads"));
    EXPECT_FALSE(written.contains(QStringLiteral("LOGLEVEL")));

    // A line the toolkit cannot read beside the dropped one: the rest still
    // reads.
    const QString malformed = folder.filePath(QStringLiteral("malformed.opt"));
    ASSERT_TRUE(copyFixture("options-with-variant-value.opt", malformed));
    {
        QFile file(malformed);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("a line without an equals sign\n");
    }
    const std::unique_ptr<QSettings> settings = SettingsFile::open(malformed);
    EXPECT_EQ(settings->value(QStringLiteral("TOOL_BEHAVIOR")).toString(), QStringLiteral("2"));
    EXPECT_FALSE(settings->contains(QStringLiteral("LOGLEVEL")));
}
