// What the operator needs when adb or fastboot does not answer at start-up:
// the tool, the path that was tried and why it failed, where that path comes
// from (the external-tools file and its key, or the command line) and how to
// change it. The paths of the external-tools file are saved at the first
// start and kept while they name a file, so a path that suited another
// situation (the simulated tools of a test run, a tool since replaced) is
// only found out here.
#pragma once

#include <FlashManager.h>

#include <QString>
#include <QStringList>

#include <vector>

class AndroidToolsReport
{
public:
    AndroidToolsReport() = delete;

    // One text for each run of the start-up check that did not answer, from
    // that run itself: its path, its arguments, its result and output; no
    // tool is run again. p_bCommandLine: the console run, whose options
    // "--fastboot" and "--adb" give other paths.
    static QStringList problems(const std::vector<FlashManager::ToolCheckRun>& p_kRuns, bool p_bCommandLine);
};
