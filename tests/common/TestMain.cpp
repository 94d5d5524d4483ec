// The main function of every test executable.
//
// Each test process runs with a HOME of its own: a fresh, empty folder under
// the system's temporary folder, removed when the process ends. Settings that
// live under "~/.flasher" can then never reach the developer's own home, and
// test cases that CTest runs in parallel never share settings files.
//
// GoogleTest's test discovery runs the executable at build time, outside the
// test environment and without a display, only to list the tests: the
// application object is created only when tests really run.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vq-test-home-XXXXXX"));
    if (!home.isValid()) {
        fprintf(stderr, "cannot create a temporary HOME for the tests\n");
        return 1;
    }
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
