#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

// What the watcher of one command hands back through its pipe.
struct watched_figures {
    int status = -1;
    double seconds = 0;
    long peak_kib = 0;
    double cpu_seconds = 0;
};

// Runs the command as a child of a watcher that takes in every process the command leaves behind
// (a scanner leaves its decoder helpers to end on their own once it exits), so their CPU time is
// counted too; the watcher reaps them all before it reports. Runs in a fresh fork: no allocation.
[[noreturn]] void watch_command(char* const* argv, const char* stdout_to, const char* join_group, int report) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (join_group != nullptr) {
            const int procs = open(join_group, O_WRONLY);
            char number[32];
            const int length = std::snprintf(number, sizeof number, "%d\n", static_cast<int>(getpid()));
            if (procs < 0 || write(procs, number, static_cast<std::size_t>(length)) != length) {
                _exit(126);
            }
            close(procs);
        }
        const int out = open(stdout_to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        execvp(argv[0], argv);
        _exit(127);
    }
    watched_figures figures;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        figures.seconds = now() - start;
        figures.peak_kib = usage.ru_maxrss;
        figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    rusage all{};
    getrusage(RUSAGE_CHILDREN, &all);
    figures.cpu_seconds = cpu_seconds_of(all);
    [[maybe_unused]] const ssize_t written = write(report, &figures, sizeof figures);
    _exit(0);
}

// A memory cgroup (version 1) of the benchmark's own, made inside the one it runs in, that holds
// what joins it to `limit` bytes; ok() is false where none can be made (cgroup version 2, where
// systemd-run makes the scope instead).
class memory_limited_group {
public:
    explicit memory_limited_group(std::uint64_t limit) {
        std::ifstream own("/proc/self/cgroup");
        for (std::string line; std::getline(own, line);) {
            const std::size_t colon = line.find(':');
            const std::size_t second = line.find(':', colon + 1);
            if (colon == std::string::npos || second == std::string::npos ||
                line.substr(colon + 1, second - colon - 1) != "memory") {
                continue;
            }
            const fs::path group = fs::path("/sys/fs/cgroup/memory") / line.substr(second + 2) /
                                   ("vesmar-bench-" + std::to_string(getpid()));
            std::error_code error;
            if (!fs::create_directory(group, error)) {
                return;
            }
            dir_ = group;
            std::ofstream(group / "memory.limit_in_bytes") << limit << std::endl;
            std::ofstream(group / "memory.memsw.limit_in_bytes") << limit << std::endl;  // no swapping out of it
            std::ifstream set(group / "memory.limit_in_bytes");
            std::uint64_t now_set = 0;
            set >> now_set;
            ok_ = now_set == limit;
            return;
        }
    }
    memory_limited_group(const memory_limited_group&) = delete;
    memory_limited_group& operator=(const memory_limited_group&) = delete;
    // The scanner's decoder helpers leave the group a moment after the scanner itself.
    ~memory_limited_group() {
        for (int attempt = 0; !dir_.empty() && attempt < 50 && ::rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++attempt) {
            ::usleep(100'000);
        }
    }
    bool ok() const { return ok_; }
    fs::path procs() const { return dir_ / "cgroup.procs"; }

private:
    fs::path dir_;
    bool ok_ = false;
};

}  // namespace

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double time_median(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        f();
        t.push_back(now() - start);
    }
    return median(t);
}


double cpu_seconds_of(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

process_run run_process(const std::vector<std::string>& args, const std::string& stdout_to, const fs::path& join_group) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const std::string group = join_group.string();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {  // the command and its helpers need not hold the report open
        return {};
    }
    const pid_t watcher = fork();
    if (watcher == 0) {
        close(ends[0]);
        watch_command(argv.data(), stdout_to.c_str(), group.empty() ? nullptr : group.c_str(), ends[1]);
    }
    close(ends[1]);
    watched_figures figures;
    const bool reported = watcher > 0 && read(ends[0], &figures, sizeof figures) == sizeof figures;
    close(ends[0]);
    if (watcher > 0) {
        waitpid(watcher, nullptr, 0);
    }
    process_run r;
    if (reported) {
        r.seconds = figures.seconds;
        r.peak_mib = static_cast<double>(figures.peak_kib) / 1024.0;
        r.cpu_seconds = figures.cpu_seconds;
        r.status = figures.status;
    }
    return r;
}

process_run median_process(int runs, const std::vector<std::string>& args, const std::function<void()>& before,
                           const std::string& stdout_to) {
    std::vector<process_run> all;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        if (before) {
            before();
        }
        all.push_back(run_process(args, stdout_to));
        cpu.push_back(all.back().cpu_seconds);
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    process_run middle = all[all.size() / 2];
    middle.cpu_seconds = median(cpu);
    return middle;
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

process_run run_with_memory_limit(const std::vector<std::string>& args, std::uint64_t limit, const std::string& stdout_to,
                                  std::string& how) {
    const memory_limited_group group(limit);
    if (group.ok()) {
        how = "a memory cgroup";
        return run_process(args, stdout_to, group.procs());
    }
    if (have("systemd-run")) {
        how = "systemd-run --scope";
        std::vector<std::string> scoped = {"systemd-run", "--quiet", "--scope", "-p", "MemoryMax=" + std::to_string(limit)};
        scoped.insert(scoped.end(), args.begin(), args.end());
        return run_process(scoped, stdout_to);
    }
    how = "no memory limit could be set";
    return run_process(args, stdout_to);
}

}  // namespace bench
