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
//
// Only a folder this tool wrote is replaced: each output folder holds the marker file
// `.veltrax-output`. A target that is anything else (a file, a folder of other files) is refused
// before anything is touched, unless the caller was told to replace anything; an empty folder
// holds nothing to lose and is replaced as well. A symbolic link at the target is always
// refused: replacing the link would silently drop what it points to from the user's view.
class OutputFolder {
public:
    static constexpr const char* markerName = ".veltrax-output";

    // What may stand at the target for the run to replace it.
    enum class Replace { ownOutput, anything };

    // Makes the staging folder (and the target's parent folders); nothing, with a sentence saying
    // why in `failure` ("cannot create 'out/x': Permission denied", or why the target is not
    // replaced), when it cannot.
    static std::optional<OutputFolder> create(const std::filesystem::path& target,
                                              std::string& failure,
                                              Replace replace = Replace::ownOutput);

    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&&) = delete;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::filesystem::path& staging() const { return staging_; }
    const std::filesystem::path& target() const { return target_; }

    // Replaces the target with the staging folder (when the target is still one it may replace);
    // false with a sentence saying why.
    bool commit(std::string& failure);

private:
    OutputFolder(std::filesystem::path target, std::filesystem::path staging, Replace replace)
        : target_(std::move(target)), staging_(std::move(staging)), replace_(replace) {}

    std::filesystem::path target_;
    std::filesystem::path staging_;
    Replace replace_;
    bool done_ = false;
};
