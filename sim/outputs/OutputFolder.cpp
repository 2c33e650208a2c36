#include "sim/outputs/OutputFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ".NAME.partial-PID-": the staging folders of runs into NAME.
std::string stagingPrefix(const std::string& name) {
    std::string prefix = ".";
    prefix += name;
    prefix += ".partial-";
    return prefix;
}

// Removes the staging folders that runs killed before their commit left beside the target:
// those whose process is gone.
void removeAbandoned(const std::filesystem::path& parent, const std::string& name) {
    const std::string prefix = stagingPrefix(name);
    std::error_code error;
    std::vector<std::filesystem::path> abandoned;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) != 0) {
            continue;
        }
        const long pid = std::strtol(file.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            abandoned.push_back(entry.path());
        }
    }
    for (const std::filesystem::path& folder : abandoned) {
        std::filesystem::remove_all(folder, error);
    }
}

} // namespace

std::optional<OutputFolder> OutputFolder::create(const std::filesystem::path& target,
                                                 std::string& failure) {
    std::filesystem::path normal = target.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path();
    }
    const std::filesystem::path parent =
        normal.has_parent_path() ? normal.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        failure = error.message();
        return std::nullopt;
    }
    removeAbandoned(parent, normal.filename().string());
    std::string name = stagingPrefix(normal.filename().string());
    name += std::to_string(::getpid());
    name += "-XXXXXX";
    std::string pattern = (parent / name).string();
    errno = 0;
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    // mkdtemp makes the folder private; a result is as readable as any other folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(pattern.c_str(), 0777 & ~mask);
    return OutputFolder(normal, pattern);
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : target_(std::move(other.target_)), staging_(std::move(other.staging_)), done_(other.done_) {
    other.done_ = true;
}

OutputFolder::~OutputFolder() {
    if (!done_) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
}

bool OutputFolder::commit(std::string& failure) {
    errno = 0;
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) ==
        0) {
        done_ = true;
        return true;
    }
    if (errno != EEXIST) {
        failure = std::strerror(errno);
        return false;
    }
    // The target exists: swap the two in one step, then remove what was the target.
    errno = 0;
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            failure = std::strerror(errno);
            return false;
        }
        // A file system without the exchange: move the old result aside first, so that one
        // complete result is in place at every moment but the one between the two renames.
        std::filesystem::path aside = staging_;
        aside += ".old";
        if (std::rename(target_.c_str(), aside.c_str()) != 0 ||
            std::rename(staging_.c_str(), target_.c_str()) != 0) {
            failure = std::strerror(errno);
            return false;
        }
        done_ = true;
        std::error_code ignored;
        std::filesystem::remove_all(aside, ignored);
        return true;
    }
    done_ = true;
    std::error_code ignored;
    std::filesystem::remove_all(staging_, ignored);
    return true;
}
