// The console program's command-line parser: the input is the argument
// list, one argument per line (the program name comes first).
#include "FuzzSupport.h"

#include "ArgParser.h"

#include <QList>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QByteArray> words = fuzz::bytes(data, size).split('\n');
    words.prepend("vorteqlitecli");
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ArgParser::Options options;
    const int result = ArgParser::generateTask(int(words.size()), argv.data(), options);
    if (result == 0) {
        options.isValid();
    }
    fuzz::settle();
    return 0;
}
