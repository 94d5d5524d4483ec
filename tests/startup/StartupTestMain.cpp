// The main function of the start-up tests: the tests make the program's own
// application object themselves, one at a time, so the process has none of
// its own.

#include "TestMain.h"

int main(int argc, char** argv)
{
    return vqtest::runTests(argc, argv, nullptr);
}
