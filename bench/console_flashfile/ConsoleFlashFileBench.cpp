// The console program over a large JSON flash file, as a user starts it:
// `vorteqlitecli -f big.json --skip-flash` (loads the file, chooses the
// configuration, applies the options and ends), with the simulated adb and
// fastboot first on PATH, a fresh HOME and the offscreen platform. The file
// has one configuration and many fastboot commands.
//
// Figures and goals:
//   - the program's own CPU at the default level: the configuration's
//     details (a line per command) are a DEBUG text and are not built:
//     at most 75 % of the CPU of the same run at DEBUG, which builds and
//     writes them;
//   - peak memory (maximum resident set) at the default level: <= 12 times
//     the file size (the file is read and parsed once; before, the parse
//     of the option check, two kind checks and the load each held it);
//   - beside them, the time from start to exit at the default level per MB
//     of file (no goal: loading the commands takes most of it).
//
//     console_flashfile_bench            200,000 commands (about 50 MB), goals checked
//     console_flashfile_bench --quick    2,000 commands, figures only
//     --program PATH                     another build of the console program
//     --commands N                       another number of commands
//
// A goal missed is printed; the exit code is 1 only when a run could not be
// measured.

#include "BenchProcess.h"

#include <sys/resource.h>

using namespace vqbench;

namespace {

const double kDetailsShareGoal = 0.75;
const double kPeakPerSizeGoal = 12.0;
const int kRunTimeoutMs = 600000;

// A version 3.0 file: one configuration, the commands flash the fixture's
// boot image with a description long enough to make about 250 bytes each.
bool writeFlashFile(const std::string& p_sPath, int p_iCommands)
{
    FILE* file = fopen(p_sPath.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    fputs("{\n  \"flash\": {\n    \"version\": \"3.0\",\n    \"parameters\": {\n"
          "      \"boot\": {\"type\": \"file\", \"name\": \"Boot image\", \"value\": \"images/boot.img\","
          " \"description\": \"Boot image\"}\n    },\n"
          "    \"configurations\": {\n      \"flash\": {\"name\": \"Flash\", \"startState\": \"pos\","
          " \"default\": true}\n    },\n    \"commands\": [\n",
          file);
    for (int i = 0; i < p_iCommands; ++i) {
        fprintf(file,
                "%s      {\"tool\": \"fastboot\", \"args\": \"flash boot ${boot}\", \"description\": "
                "\"Flash the boot image, step %d of the station's long sequence of commands, with a "
                "text that makes the entry as long as a real one\", \"timeout\": 60000, \"retry\": 1}",
                i > 0 ? ",\n" : "", i);
    }
    fputs("\n    ]\n  }\n}\n", file);
    return fclose(file) == 0;
}

struct Run
{
    bool ok = false;
    double cpuMs = 0.0;
    double wallMs = 0.0;
    long peakKb = -1;
    std::string failure;
};

// One run of the program on the file in the folder, over a fresh simulation
// and HOME; extra arguments after the file.
Run runConsole(const std::string& p_sProgram, const std::string& p_sWork,
               const std::vector<std::string>& p_kExtra, int* p_piLeftovers)
{
    Run run;
    TempDir sim("vq-bench-sim-");
    TempDir home("vq-bench-home-");
    if (!sim.isValid() || !home.isValid()) {
        run.failure = "cannot prepare the temporary folders";
        return run;
    }
    const std::vector<std::string> env = simulationEnvironment(VQ_SIM_BIN_DIR, sim.path(), home.path());
    const std::string vqsim = std::string(VQ_SIM_BIN_DIR) + "/vqsim";
    if (!runTool({ vqsim, "init" }, env, kRunTimeoutMs)) {
        run.failure = "vqsim init failed";
        return run;
    }
    std::vector<std::string> args { p_sProgram, "-f", "big.json", "--skip-flash" };
    args.insert(args.end(), p_kExtra.begin(), p_kExtra.end());
    Child child = spawn(args, env, p_sWork, false);
    if (child.pid <= 0) {
        run.failure = "cannot start " + p_sProgram;
    } else if (!waitEndKeepingZombie(child.pid, kRunTimeoutMs)) {
        run.failure = "the program did not end within " + std::to_string(kRunTimeoutMs / 1000) + " s";
    } else {
        run.wallMs = msSince(child.started);
        run.cpuMs = ownCpuMs(child.pid);
        int status = 0;
        struct rusage usage;
        std::memset(&usage, 0, sizeof(usage));
        if (wait4(child.pid, &status, 0, &usage) == child.pid) {
            child.reaped = true;
            run.peakKb = usage.ru_maxrss;
        }
        run.ok = run.cpuMs >= 0 && run.peakKb > 0;
        if (!run.ok) {
            run.failure = "cannot read the program's CPU or peak memory";
        }
    }
    *p_piLeftovers += endChild(child);
    runTool({ vqsim, "stop" }, env, kRunTimeoutMs);
    return run;
}

void report(const std::string& p_sFigure, double p_dValue, const char* p_pcUnit, const std::string& p_sGoal,
            const char* p_pcVerdict)
{
    printf("%-62s %9.2f %-3s %-22s %s\n", p_sFigure.c_str(), p_dValue, p_pcUnit, p_sGoal.c_str(),
           p_pcVerdict);
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    int commands = -1;
    std::string program = VQ_CLI_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (i + 1 < argc && std::strcmp(argv[i], "--program") == 0) {
            program = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--commands") == 0) {
            commands = std::atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--quick] [--program PATH] [--commands N]\n", argv[0]);
            return 2;
        }
    }
    if (commands <= 0) {
        commands = quick ? 2000 : 200000;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    TempDir work("vq-bench-work-");
    if (!work.isValid() || !copyFiles(VQ_CLI_FIXTURE_DIR, work.path(), { "images/boot.img" })
        || !writeFlashFile(work.path() + "/big.json", commands)) {
        fprintf(stderr, "cannot write the flash file\n");
        return 1;
    }
    const double sizeMb = double(fs::file_size(work.path() + "/big.json")) / (1024.0 * 1024.0);
    printf("console over a JSON flash file: %s -f big.json --skip-flash, %d commands, %.1f MB%s; load "
           "average %.2f\n",
           program.c_str(), commands, sizeMb, quick ? " (quick: figures only)" : "", loadAverage());

    int leftovers = 0;
    const Run plain = runConsole(program, work.path(), {}, &leftovers);
    const Run debug = plain.ok ? runConsole(program, work.path(), { "--log-level", "4" }, &leftovers) : Run();
    for (const Run* run : { &plain, &debug }) {
        if (!run->ok) {
            fprintf(stderr, "%s\n", run->failure.c_str());
            return 1;
        }
    }
    printf("  default level: CPU %9.2f ms, start to exit %9.2f ms, peak %8.1f MB\n", plain.cpuMs,
           plain.wallMs, double(plain.peakKb) / 1024.0);
    printf("  DEBUG level:   CPU %9.2f ms, start to exit %9.2f ms, peak %8.1f MB\n", debug.cpuMs,
           debug.wallMs, double(debug.peakKb) / 1024.0);

    const double share = debug.cpuMs > 0 ? plain.cpuMs / debug.cpuMs : 0.0;
    const double msPerMb = plain.wallMs / sizeMb;
    const double peakPerSize = double(plain.peakKb) / 1024.0 / sizeMb;
    auto verdict = [quick](bool p_bMet) { return quick ? "(not checked)" : p_bMet ? "ok" : "MISSED"; };
    report("CPU at the default level against CPU at DEBUG", share * 100.0, "%", "goal <= 75 %",
           verdict(share <= kDetailsShareGoal));
    report("start to exit at the default level, per MB of file", msPerMb, "ms", "(no goal)", "");
    report("peak memory at the default level, per MB of file", peakPerSize, "MB", "goal <= 12 MB",
           verdict(peakPerSize <= kPeakPerSizeGoal));
    if (leftovers > 0) {
        printf("%d process(es) left behind were ended\n", leftovers);
    }
    return 0;
}
