#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A run's output folder, written in full before anyone sees it: the files go into a fresh
// staging folder beside the target, and commit() puts it in the target's place in one rename
// (exchanging it with an existing folder, which is then removed). A run that fails or is killed
// before commit() leaves the previous result untouched; an uncommitted staging folder is removed
// when the OutputFolder goes, and one a killed run left behind by the next run into the same
// target.
class OutputFolder {
public:
    // Makes the staging folder (and the target's parent folders); nothing with the system's
    // reason in `failure` when it cannot.
    static std::optional<OutputFolder> create(const std::filesystem::path& target,
                                              std::string& failure);

    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&&) = delete;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::filesystem::path& staging() const { return staging_; }
    const std::filesystem::path& target() const { return target_; }

    // Replaces the target with the staging folder; false with the system's reason.
    bool commit(std::string& failure);

private:
    OutputFolder(std::filesystem::path target, std::filesystem::path staging)
        : target_(std::move(target)), staging_(std::move(staging)) {}

    std::filesystem::path target_;
    std::filesystem::path staging_;
    bool done_ = false;
};
