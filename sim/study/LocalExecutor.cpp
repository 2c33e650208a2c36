#include "sim/study/LocalExecutor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Worker {
    pid_t pid;
    int fd;
    std::size_t id;
    std::string row;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int exitStatus(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

bool LocalExecutor::run(const std::vector<std::size_t>& ids, const RunCase& runCase,
                        const Finished& finished, std::string& failure) const {
    std::vector<Worker> running;
    std::size_t next = 0;
    while (next < ids.size() || !running.empty()) {
        while (running.size() < workers_ && next < ids.size()) {
            int pipe[2];
            if (::pipe(pipe) != 0) {
                failure = std::strerror(errno);
                return false;
            }
            // The child must not write out what the parent had buffered.
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid < 0) {
                failure = std::strerror(errno);
                ::close(pipe[0]);
                ::close(pipe[1]);
                return false;
            }
            if (pid == 0) {
                ::close(pipe[0]);
                for (const Worker& worker : running) {
                    ::close(worker.fd);
                }
                const bool written = writeAll(pipe[1], runCase(ids[next]));
                ::_exit(written ? 0 : 1);
            }
            ::close(pipe[1]);
            running.push_back(Worker{pid, pipe[0], ids[next], {}});
            ++next;
        }
        std::vector<pollfd> fds;
        for (const Worker& worker : running) {
            fds.push_back(pollfd{worker.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            failure = std::strerror(errno);
            return false;
        }
        for (std::size_t w = running.size(); w-- > 0;) {
            if (fds[w].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(running[w].fd, buffer, sizeof buffer);
            if (n > 0) {
                running[w].row.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ::close(running[w].fd);
            int status = 0;
            while (::waitpid(running[w].pid, &status, 0) < 0 && errno == EINTR) {
            }
            const int code = exitStatus(status);
            finished(running[w].id, code == 0 ? running[w].row : std::string(), code);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(w));
        }
    }
    return true;
}
