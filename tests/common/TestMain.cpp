// The main function of the test executables: every test runs with one
// QApplication, made once for the process (see TestMain.h).

#include "TestMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    return vqtest::runTests(argc, argv,
                            [](int& count, char** arguments) -> std::unique_ptr<QCoreApplication> {
                                return std::make_unique<QApplication>(count, arguments);
                            });
}
