#include "sim/outputs/OutputFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

bool isRegularFile(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isEmptyFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::directory_iterator(path, error) ==
               std::filesystem::directory_iterator() &&
           !error;
}

// A folder this tool wrote (its marker is there), or one with nothing in it to lose.
bool isOwnOutput(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           (isRegularFile(path / OutputFolder::markerName) || isEmptyFolder(path));
}

// Removes the staging folders that runs killed before their commit left beside the target:
// those whose process is gone, and that are this tool's.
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
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
            isOwnOutput(entry.path())) {
            abandoned.push_back(entry.path());
        }
    }
    for (const std::filesystem::path& folder : abandoned) {
        std::filesystem::remove_all(folder, error);
    }
}

// Why the thing at `target` may not be replaced; nothing when it may (or nothing is there).
std::optional<std::string> refusal(const std::filesystem::path& target,
                                   OutputFolder::Replace replace) {
    std::string quoted = "'";
    quoted += target.string();
    quoted += "'";
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return quoted + " names no folder of its own to replace; give an output folder's name";
    }
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        return std::nullopt; // nothing there, or a reason the staging folder's creation gives
    }
    if (S_ISLNK(status.st_mode)) {
        return quoted + " is a symbolic link; give the folder it points to or another output "
                        "folder (a link is never replaced)";
    }
    if (isOwnOutput(target) || replace == OutputFolder::Replace::anything) {
        return std::nullopt;
    }
    return quoted +
           (S_ISDIR(status.st_mode)
                ? " is a folder this tool did not write (it has no " +
                      std::string(OutputFolder::markerName) + ")"
                : std::string(" is a file, not an output folder")) +
           "; give another output folder, or --force to replace it";
}

bool writeMarker(const std::filesystem::path& folder) {
    std::ofstream marker(folder / OutputFolder::markerName, std::ios::binary);
    marker << "An output folder of veltrax: the next run into it replaces it whole.\n";
    marker.flush();
    return static_cast<bool>(marker);
}

} // namespace

std::optional<OutputFolder> OutputFolder::create(const std::filesystem::path& target,
                                                 std::string& failure, Replace replace) {
    std::filesystem::path normal = target.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    if (const std::optional<std::string> why = refusal(normal, replace)) {
        failure = *why;
        return std::nullopt;
    }
    const std::string cannotCreate = "cannot create '" + target.string() + "': ";
    const std::filesystem::path parent =
        normal.has_parent_path() ? normal.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        failure = cannotCreate + error.message();
        return std::nullopt;
    }
    removeAbandoned(parent, normal.filename().string());
    std::string name = stagingPrefix(normal.filename().string());
    name += std::to_string(::getpid());
    name += "-XXXXXX";
    std::string pattern = (parent / name).string();
    errno = 0;
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure = cannotCreate + std::strerror(errno);
        return std::nullopt;
    }
    OutputFolder folder(normal, pattern, replace);
    // mkdtemp makes the folder private; a result is as readable as any other folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(pattern.c_str(), 0777 & ~mask);
    errno = 0;
    if (!writeMarker(folder.staging())) {
        failure = cannotCreate + (errno != 0 ? std::strerror(errno) : "write error");
        return std::nullopt;
    }
    return folder;
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : target_(std::move(other.target_)), staging_(std::move(other.staging_)),
      replace_(other.replace_), done_(other.done_) {
    other.done_ = true;
}

OutputFolder::~OutputFolder() {
    if (!done_) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
}

bool OutputFolder::commit(std::string& failure) {
    // Something else may have taken the target's place while the run wrote.
    if (const std::optional<std::string> why = refusal(target_, replace_)) {
        failure = *why;
        return false;
    }
    const auto systemFailure = [&] {
        failure = "cannot replace '" + target_.string() + "': " + std::strerror(errno);
        return false;
    };
    errno = 0;
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) ==
        0) {
        done_ = true;
        return true;
    }
    if (errno != EEXIST) {
        return systemFailure();
    }
    // The target exists: swap the two in one step, then remove what was the target.
    errno = 0;
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return systemFailure();
        }
        // A file system without the exchange: move the old result aside first, so that one
        // complete result is in place at every moment but the one between the two renames.
        std::filesystem::path aside = staging_;
        aside += ".old";
        if (std::rename(target_.c_str(), aside.c_str()) != 0 ||
            std::rename(staging_.c_str(), target_.c_str()) != 0) {
            return systemFailure();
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
