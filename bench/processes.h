#pragma once

// Running the commands the benchmark measures: wall time, peak memory and CPU time, and a memory
// limit to hold a command to.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace bench {

double now();
double median(std::vector<double> v);
double time_median(int runs, const std::function<void()>& f);

struct process_run {
    double seconds = 0;
    double peak_mib = 0;
    double cpu_seconds = 0;  // user + system, every process it started included
    int status = -1;
    std::string output;
};

// Runs a command, its standard output into a file (or nowhere), and measures it. A process that
// is to be held to a memory limit joins that group's list of processes first.
process_run run_process(const std::vector<std::string>& args, const std::string& stdout_to = "/dev/null",
                        const std::filesystem::path& join_group = {});

// The run of median wall time, with the median CPU time of all the runs.
process_run median_process(int runs, const std::vector<std::string>& args, const std::function<void()>& before = {},
                           const std::string& stdout_to = "/dev/null");

// Runs a command held to `limit` bytes of memory: in a cgroup of its own where one can be made,
// else in a scope that systemd-run makes. how says which, or that neither could be had.
process_run run_with_memory_limit(const std::vector<std::string>& args, std::uint64_t limit, const std::string& stdout_to,
                                  std::string& how);

bool have(const std::string& tool);

// User and system time together.
double cpu_seconds_of(const rusage& usage);

}  // namespace bench
