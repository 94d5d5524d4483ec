// The body of every test executable's main function.
//
// Each test process runs with a HOME of its own: a fresh, empty folder under
// the system's temporary folder, removed when the process ends. Settings that
// live under "~/.flasher" can then never reach the developer's own home, and
// test cases that CTest runs in parallel never share settings files.
//
// The HOME is set before the static initialisation of the rest of the
// executable, because the settings folders are computed there, as in the
// programs, before main() runs. Only a file holding a main() includes this.
//
// GoogleTest's test discovery runs the executable at build time, outside the
// test environment and without a display, only to list the tests: the
// application object is created only when tests really run.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace vqtest {

class TestHome
{
public:
    TestHome()
        : m_home(QDir::tempPath() + QStringLiteral("/vq-test-home-XXXXXX"))
    {
        if (m_home.isValid()) {
            setenv("HOME", QFile::encodeName(m_home.path()).constData(), 1);
        }
    }

    bool isValid() const { return m_home.isValid(); }

private:
    QTemporaryDir m_home;
};

} // namespace vqtest

namespace {
// Constructed before every initialiser of default priority in this executable.
vqtest::TestHome testHome __attribute__((init_priority(101)));
} // namespace

namespace vqtest {

// Makes the process's application object from the command line it is given,
// which it keeps for its whole life.
using ApplicationFactory = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;

// Runs the tests with the application object makeApplication creates; a null
// factory creates none, for tests that make their own.
inline int runTests(int argc, char** argv, const ApplicationFactory& makeApplication)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }

    if (!testHome.isValid()) {
        fprintf(stderr, "cannot create a temporary HOME for the tests\n");
        return 1;
    }

    std::unique_ptr<QCoreApplication> app;
    if (makeApplication) {
        app = makeApplication(argc, argv);
    }
    return RUN_ALL_TESTS();
}

} // namespace vqtest
