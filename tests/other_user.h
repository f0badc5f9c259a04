#pragma once

// Runs a piece of the test as another user (nobody), for faults that only show between users: a
// file someone else owns, a folder someone else may write. Needs root; otherwise the test skips.
#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures {

inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

inline bool can_act_as_others() { return ::geteuid() == 0; }

// Runs step in a child process that has become nobody; gives back the text of what the step threw,
// or empty text when it returned.
inline std::string as_nobody(const std::function<void()>& step) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "cannot make a pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string failure;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid) != 0 || ::setuid(nobody_uid) != 0) {
            failure = "cannot become nobody";
        } else {
            try {
                step();
            } catch (const std::exception& e) {
                failure = e.what();
                if (failure.empty()) {
                    failure = "(empty message)";
                }
            }
        }
        const ssize_t ignored = ::write(channel[1], failure.data(), failure.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string failure;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        failure.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return failure;
}

}  // namespace fixtures
