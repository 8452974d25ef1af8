/*
 * Starts a program found through PATH, with an edited copy of this process's environment, standard
 * input on /dev/null, and standard output and standard error on pipes. It collects both streams
 * until each one closes, then reaps the child. Failures before the program runs come back in the
 * result and are not thrown: a pipe failure sets only Err, and a spawn failure sets status 127.
 * The status is the exit code, or 128 plus the signal number for a child ended by a signal, as
 * shells report it.
 */
#include "common/RunChild.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testcommon {

namespace {

// A change NAME=value replaces every NAME entry, and a change without '=' only removes them:
// {"A=1", "B"} drops all A= and B= entries and appends A=1.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

// The pointers point into the strings, which must not change or go away while the array is in use;
// the closing nullptr ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::string TChildResult::Describe() const {
    return "command: " + Command + "\nexit status: " + std::to_string(Status) + "\n--- standard output ---\n" +
           Out + "\n--- standard error ---\n" + Err + "\n---";
}

TChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges) {
    TChildResult r;
    for (const std::string& a : argv) r.Command += (r.Command.empty() ? "" : " ") + a;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChangedEnvironment(envChanges);

    int out[2], err[2];
    // Close-on-exec, so the child keeps only the dup2 copies on descriptors 1 and 2 and not the
    // pipe ends themselves.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        r.Err = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // The Pointers arrays are temporaries that last until the end of this full expression, long
    // enough for the spawn to copy them.
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(),
                                  Pointers(env).data());
    // The parent then closes its write ends, so each read end reaches end of file once the child's
    // copies close.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        // 127, as a shell reports a command it could not run.
        r.Status = 127;
        r.Err = "cannot start " + args[0] + ": " + std::strerror(rc);
        return r;
    }

    // Both pipes are drained together, so a child that fills one while we
    // wait on the other cannot block.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.Out, &r.Err};
    int remaining = 2;
    while (remaining > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // End of file or a real read error retires that pipe; EINTR is simply retried on
                // the next poll.
                fds[i].fd = -1;
                --remaining;
            }
        }
    }
    // Pipes are still open here only when poll failed with something other than EINTR.
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a child killed by SIGKILL (9) gives 137.
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace testcommon
