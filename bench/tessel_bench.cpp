// Tessel on a large site drawing: about 50 MB of DXF with 500,000 line segments (150,000 LINEs
// and 17,500 LWPOLYLINEs of 20 segments) and 20,000 Korean TEXTs, in EPSG:5186. Times the
// whole `tessel --in ... --out ...` run as a user waits for it, and the peak memory of Tessel
// and its Java writer together, sampled from /proc. The read / transform / write split is the
// one Tessel reports.
//
//   build/bench/tessel_bench   (tessel and its writer jar are looked for in build/bin, or in
//                               $QUORVIK_PROGRAM_DIR)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path program_dir()
{
    // The environment variable wins over the location worked out from the executable.
    if (const char* dir = std::getenv("QUORVIK_PROGRAM_DIR"))
        return dir;
    // Two parent steps drop the file name and its folder: build/bench/tessel_bench becomes build,
    // then build/bin.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// A site of 4 by 4 km south of Seoul's centre: short lines, walking polylines, labels.
fs::path make_drawing(const fs::path& dir)
{
    const fs::path path = dir / "large_site.dxf";
    std::ofstream out(path, std::ios::binary);
    // The fixed seed makes repeated runs with the same standard library work on the same drawing,
    // so their times can be compared.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> across(0.0, 4000.0), step(-6.0, 6.0);
    const double x0 = 196000.0, y0 = 548000.0;
    char buffer[256];
    long handle = 0x100;
    // Writes one DXF pair, the group code on a line padded to three columns and the value on the
    // next with ten decimals.
    auto coord = [&](int code, double v) {
        std::snprintf(buffer, sizeof buffer, "%3d\n%.10f\n", code, v);
        out << buffer;
    };
    out << "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1024\n  9\n$DWGCODEPAGE\n  3\nANSI_949\n"
           "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n";
    const char* layers[] = {"도로", "건물", "측량점", "경계", "배수"};
    for (int i = 0; i < 150000; ++i) {
        const double x = x0 + across(rng), y = y0 + across(rng);
        // Handles are written in hexadecimal and count on through all three loops, so no two
        // entities share one. The switch back to std::dec keeps the colour number that follows
        // decimal.
        out << "  0\nLINE\n  5\n" << std::hex << handle++ << std::dec << "\n330\n1F\n100\nAcDbEntity\n  8\n" << layers[i % 5]
            << "\n 62\n" << (1 + i % 7) << "\n370\n-1\n100\nAcDbLine\n";
        coord(10, x);
        coord(20, y);
        coord(30, 0.0);
        // Each end lies at most 18 units from the start on either axis, 6 from step times 3.
        coord(11, x + step(rng) * 3);
        coord(21, y + step(rng) * 3);
        coord(31, 0.0);
    }
    for (int i = 0; i < 17500; ++i) {
        double x = x0 + across(rng), y = y0 + across(rng);
        out << "  0\nLWPOLYLINE\n  5\n" << std::hex << handle++ << std::dec << "\n330\n1F\n100\nAcDbEntity\n  8\n"
            << layers[i % 5] << "\n 62\n" << (1 + i % 7) << "\n370\n-1\n100\nAcDbPolyline\n 90\n21\n 70\n0\n 43\n0.0\n";
        // Runs 21 times, matching the vertex count of 21 written under group 90; 21 vertices make
        // the 20 segments.
        for (int v = 0; v <= 20; ++v) {
            coord(10, x);
            coord(20, y);
            x += step(rng);
            y += step(rng);
        }
    }
    for (int i = 0; i < 20000; ++i) {
        out << "  0\nTEXT\n  5\n" << std::hex << handle++ << std::dec << "\n330\n1F\n100\nAcDbEntity\n  8\n측량점\n"
            << "100\nAcDbText\n";
        coord(10, x0 + across(rng));
        coord(20, y0 + across(rng));
        coord(30, 0.0);
        out << " 40\n1.5\n  1\n기준점 " << i << "\n100\nAcDbText\n";
    }
    out << "  0\nENDSEC\n  0\nEOF\n";
    // The stream is closed as the function returns, so the file is complete before the caller
    // passes it on.
    return path;
}

// Resident memory of one process in kB. Gives 0 when the process has already gone or its status
// has no VmRSS line, so a process ending during the sampling adds nothing.
long rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The process and every descendant, by their parent links.
long tree_rss_kb(pid_t root)
{
    std::vector<pid_t> tree{root};
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one. From "42 (a) b) S 7" the text after it is "S 7",
        // giving state S and parent 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        for (std::size_t i = 0; i < tree.size(); ++i)
            if (tree[i] == parent) {
                // Adding the process lets its own children, listed later, match it in turn.
                tree.push_back(std::stoi(name));
                break;
            }
    }
    long sum = 0;
    for (pid_t p : tree)
        sum += rss_kb(p);
    return sum;
}

// Makes the drawing once, outside the timed part, then runs tessel as a child process, polls its
// memory until it ends and reads the time split from its captured output.
void BM_TesselLargeDrawing(benchmark::State& state)
{
    const fs::path tessel = program_dir() / "tessel";
    if (!fs::exists(tessel)) {
        state.SkipWithError("tessel is not built");
        return;
    }
    // The process id keeps benchmarks running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tessel_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path dxf = make_drawing(dir);
    const fs::path map = dir / "large_site.map";
    const fs::path log = dir / "tessel.log";
    double total = 0, read = 0, transform = 0, write = 0;
    long peak_kb = 0;
    double cpu = 0;
    // Processor time of Tessel and its writer: on a machine shared with other work it tells
    // what the wall time would be on an idle one.
    auto children_cpu = [] {
        // RUSAGE_CHILDREN counts only children that have ended and been waited for, so the second
        // reading must come after waitpid has collected tessel.
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    for (auto _ : state) {
        const double cpu_before = children_cpu();
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Done in the child only, so the benchmark's own output stays where it was while
            // tessel's goes to the log.
            std::freopen(log.c_str(), "w", stdout);
            execl(tessel.c_str(), "tessel", "--in", dxf.c_str(), "--crs", "EPSG:5186", "--out", map.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. The code 127 then shows up as a failed run below, and
            // _exit skips the exit handlers and stdio buffers copied from the parent.
            _exit(127);
        }
        int status = 0;
        // WNOHANG returns 0 while tessel still runs, which leaves room to sample memory about
        // every 50 ms; the peak is the largest of these samples.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            peak_kb = std::max(peak_kb, tree_rss_kb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = children_cpu() - cpu_before;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("tessel failed; see its log");
            // Returning here passes over the removal of the folder, so the log named in the
            // message is still there to read.
            return;
        }
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch m;
        // Matches three times by the number of words between them, whatever the words are: "4.1 s,
        // a b 2.0 s, c d e 3.5 s" gives read 4.1, transform 2.0 and write 3.5. Without a match the
        // three stay 0.
        if (std::regex_search(text, m, std::regex(R"(([0-9.]+) s, \S+ \S+ ([0-9.]+) s, \S+ \S+ \S+ ([0-9.]+) s)"))) {
            read = std::stod(m[1]);
            transform = std::stod(m[2]);
            write = std::stod(m[3]);
        }
        // Needed because the benchmark is registered with UseManualTime, which reports this value
        // instead of the library's own clock.
        state.SetIterationTime(total);
    }
    // File sizes are read before the folder is removed at the end.
    state.counters["dxf_MB"] = double(fs::file_size(dxf)) / 1e6;
    state.counters["map_MB"] = double(fs::file_size(map)) / 1e6;
    state.counters["total_s"] = total;
    state.counters["cpu_s"] = cpu;
    state.counters["read_s"] = read;
    state.counters["transform_s"] = transform;
    state.counters["write_s"] = write;
    // VmRSS counts units of 1024 bytes, so this is in units of 1024 × 1024 bytes, while the file
    // sizes above are in millions of bytes.
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
    fs::remove_all(dir);
}

}  // namespace

// One iteration is one whole tessel run, and the counters describe that run.
BENCHMARK(BM_TesselLargeDrawing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
