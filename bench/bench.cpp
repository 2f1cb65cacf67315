// nert-bench: the figures of nert's performance.
//
//   nert-bench [--residues N] [--triplets N] [--runs N] [--threads N] [--nert PATH]
//
// Writes a full-size synthetic table directory and an input of N residues
// (the ubiquitin shifts of the demo, repeated and renumbered) into a temporary
// directory, then prints:
//   - the table reader's throughput on a 24,000-row, 33-column table;
//   - the median seconds of each stage of a run, called in this process;
//   - the shift check plus database averaging alone;
//   - the whole run of the nert program and its peak memory (Linux).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include "ann/ANN.h"
#include "base/Parallel.h"
#include "base/Text.h"
#include "files/Files.h"
#include "orven/ORVEN.h"
#include "tools/TableGenerator.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A table of 24,000 rows and 33 columns of short numbers and names.
std::string wideTable() {
    std::string text = "REMARK reader benchmark\n\nVARS  ";
    for (int c = 0; c < 33; ++c) text += " C" + std::to_string(c);
    text += "\nFORMAT";
    for (int c = 0; c < 33; ++c) text += c < 3 ? " %6s" : " %8.3f";
    text += "\n\n";
    unsigned state = 12345;
    for (int r = 0; r < 24000; ++r) {
        text += nert::format("%6s %6s %6s", "S0001", "ALA", "B");
        for (int c = 3; c < 33; ++c) {
            state = state * 1103515245u + 12345u;
            text += nert::format(" %8.3f", static_cast<int>(state >> 16) % 20000 / 1000.0 - 10);
        }
        text += "\n";
    }
    return text;
}

// The demo's ubiquitin shifts repeated until the protein has `residues` residues.
std::string longProtein(int residues) {
    GDB ubiquitin(std::string(NERT_SOURCE_DIR) + "/demo/ubiquitin.tab");
    const int length = static_cast<int>(ubiquitin.residNames.size());
    std::string sequence;
    for (int i = 0; i < residues; ++i) sequence += ubiquitin.residNames[1 + i % length];
    std::string text = "REMARK Ubiquitin shifts repeated for the benchmark\n\nDATA FIRST_RESID 1\n";
    for (size_t p = 0; p < sequence.size(); p += 50)
        text += "DATA SEQUENCE " + sequence.substr(p, 50) + "\n";
    text += "\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %4d %4s %4s %8.3f\n\n";
    for (int copy = 0; copy * length < residues; ++copy) {
        for (const auto& entry : ubiquitin.entries) {
            const GDBRow& row = entry.second;
            int resid = nert::textToInt(row.get("RESID")) + copy * length;
            if (resid > residues) continue;
            text += nert::format("%4d %4s %4s %8s\n", resid, row.get("RESNAME").c_str(),
                                 row.get("ATOMNAME").c_str(), row.get("SHIFT").c_str());
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int residues = 500, triplets = 23999, runs = 5, threads = 0;
    std::string nertPath = fs::absolute(fs::path(argv[0])).parent_path().append("nert").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--residues")
            residues = std::max(3, std::atoi(value.c_str()));
        else if (option == "--triplets")
            triplets = std::atoi(value.c_str());
        else if (option == "--runs")
            runs = std::max(1, std::atoi(value.c_str()));
        else if (option == "--threads")
            threads = std::atoi(value.c_str());
        else if (option == "--nert")
            nertPath = value;
    }
    nert::setThreads(threads);

    const fs::path dir = fs::temp_directory_path() / "nert-bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string error;
    if (!nert::tablegen::writeTableDirectory((dir / "tab").string(), triplets, 1, error)) {
        std::cerr << "nert-bench: " << error << std::endl;
        return 1;
    }
    const std::string input = (dir / "protein.tab").string();
    nert::writeTextFile(input, longProtein(residues));

    std::printf(
        "nert benchmark: %d residues, %d database triplets, %u hardware threads, "
        "median of %d runs\n",
        residues, triplets, std::thread::hardware_concurrency(), runs);

#if defined(__linux__)
    // The whole program, as a user runs it. It is started while this process
    // is still small: a child's peak memory counts the pages it shared with
    // its parent before it started nert.
    std::vector<double> whole;
    long peakKB = 0;
    for (int r = 0; r < runs; ++r) {
        const std::string tab = (dir / "tab").string();
        const std::string sum = (dir / "out" / "pred.tab").string();
        std::vector<std::string> args = {nertPath, "-in", input, "-tabDir", tab, "-sum", sum};
        std::vector<char*> argv2;
        for (std::string& a : args) argv2.push_back(a.data());
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        auto a = Clock::now();
        int spawned = posix_spawn(&pid, nertPath.c_str(), &actions, nullptr, argv2.data(), environ);
        int status = 0;
        struct rusage usage;
        if (spawned == 0) wait4(pid, &status, 0, &usage);
        auto b = Clock::now();
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("  nert program        failed to run %s\n", nertPath.c_str());
            return 1;
        }
        whole.push_back(seconds(a, b));
        peakKB = std::max(peakKB, usage.ru_maxrss);
    }
    std::printf("  nert program        %8.3f s, peak memory %.1f MB\n", median(whole),
                peakKB / 1024.0);
#endif

    const std::string wide = (dir / "wide.tab").string();
    nert::writeTextFile(wide, wideTable());

    // The table reader alone.
    std::vector<double> reads;
    for (int r = 0; r < runs; ++r) {
        auto a = Clock::now();
        GDB table(wide);
        auto b = Clock::now();
        reads.push_back(seconds(a, b));
    }
    const double megabytes = static_cast<double>(fs::file_size(wide)) / 1e6;
    std::printf("  table reader        %8.1f MB/s  (%.1f MB, 24000 rows x 33 columns)\n",
                megabytes / median(reads), megabytes);

    // The stages of a run, in this process (console output discarded).
    const char* names[] = {"table loading",     "shift preparation",  "networks",
                           "order parameter",   "motifs and summary", "torsion search",
                           "whole run (stages)"};
    std::vector<std::vector<double>> times(7);
    std::vector<double> averaging;
    std::ostringstream discarded;
    std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
    std::string sink;
    for (int r = 0; r < runs; ++r) {
        ORVEN run;
        OptionMap options = {{"in", input},
                             {"tabDir", (dir / "tab").string()},
                             {"sum", (dir / "out" / "pred.tab").string()},
                             {"ref", ""}};
        run.setArgs(options);
        run.consoleSink = &sink;
        auto t0 = Clock::now();
        run.prefetchNetworkWeights();
        run.init();
        auto t1 = Clock::now();
        run.getResInfo();
        auto t2 = Clock::now();
        run.runABP_Prediction();
        run.runSS_Prediction();
        auto t3 = Clock::now();
        run.runS2_Prediction();
        auto t4 = Clock::now();
        run.runNERT_Prediction();
        auto t5 = Clock::now();
        run.buildClassPenalty();
        GDB matchTable;
        ORVEN::CountMap counts;
        run.matchTableColumns(matchTable);
        run.reportClipping = true;
        run.runTripletSearch(counts);
        run.matchTableHeader(matchTable);
        run.vina();  // the match table's rows are built only with nertAll
        auto t6 = Clock::now();
        const Clock::time_point marks[] = {t0, t1, t2, t3, t4, t5, t6};
        for (int s = 0; s < 6; ++s) times[s].push_back(seconds(marks[s], marks[s + 1]));
        times[6].push_back(seconds(t0, t6));

        // The shift check plus the database averaging of every residue.
        ORVEN check;
        check.setArgs(options);
        check.consoleSink = &sink;
        check.init();
        auto c0 = Clock::now();
        check.getResInfo();
        std::map<int, std::map<std::string, float>> outs;
        std::map<int, bool> oks;
        check.calcAverageCSRange(check.predFirst, check.predLast, outs, oks);
        averaging.push_back(seconds(c0, Clock::now()));
        sink.clear();
        discarded.str("");
    }
    std::cout.rdbuf(console);
    for (int s = 0; s < 7; ++s) std::printf("  %-19s %8.3f s\n", names[s], median(times[s]));
    std::printf("  check + averaging   %8.3f s\n", median(averaging));

    fs::remove_all(dir);
    return 0;
}
