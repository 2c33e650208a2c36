#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The summary figures of several run folders side by side, the first being the reference: what
// changed when a setting or a commit changed. Figures are summary.json's numbers under dotted
// names ("active_power_W.mean", "current_rms_A[2]"); the wall-clock figures, which differ between
// any two runs, are left out.
class RunComparison {
public:
    struct Figure {
        std::string name;
        std::vector<std::optional<double>> values; // one per run; nothing where null or absent
    };

    // How far a figure may move from the reference's: |x - ref| <= absolute + relative * |ref|.
    struct Tolerance {
        double absolute = 0.0;
        double relative = 0.0;
    };

    // Reads summary.json from each folder; nothing, with `error` set, when one cannot be read.
    static std::optional<RunComparison> read(const std::vector<std::filesystem::path>& folders,
                                             std::string& error);
    // From summaries already parsed, in the runs' order.
    explicit RunComparison(const std::vector<nlohmann::ordered_json>& summaries);

    const std::vector<Figure>& figures() const { return figures_; }

    // Whether every run's value of the figure lies within the tolerance of the reference's; a
    // null against a number is a difference, two nulls are not.
    static bool within(const Figure& figure, const Tolerance& tolerance);

private:
    std::vector<Figure> figures_;
};
