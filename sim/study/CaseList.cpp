#include "sim/study/CaseList.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// SplitMix64: a small generator whose output is fixed by its input alone, the same on every
// machine and library (the standard distributions are not).
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A draw in [0, 1) for one axis and sample: independent of which other cases run.
double unitDraw(std::uint64_t seed, std::size_t axis, std::size_t sample) {
    const std::uint64_t bits = mix(mix(mix(seed) ^ axis) ^ sample);
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

} // namespace

CaseList::Result CaseList::make(const SweepFile& sweep, bool allowMany) {
    CaseList list;
    list.sweep_ = &sweep;
    list.groupOf_.resize(sweep.axes.size());
    std::optional<std::size_t> randomGroup;
    std::vector<std::pair<std::string, std::size_t>> zipGroups;
    for (std::size_t a = 0; a < sweep.axes.size(); ++a) {
        const SweepAxis& axis = sweep.axes[a];
        std::optional<std::size_t> group;
        if (axis.kind != SweepAxis::Kind::Values) {
            group = randomGroup;
        } else if (!axis.zip.empty()) {
            for (const auto& [name, index] : zipGroups) {
                if (name == axis.zip) {
                    group = index;
                }
            }
        }
        const std::size_t length =
            axis.kind == SweepAxis::Kind::Values ? axis.values.size() : sweep.samples;
        if (!group) {
            group = list.groups_.size();
            list.groups_.push_back(Group{{}, length});
            if (axis.kind != SweepAxis::Kind::Values) {
                randomGroup = group;
            } else if (!axis.zip.empty()) {
                zipGroups.emplace_back(axis.zip, *group);
            }
        } else if (list.groups_[*group].length != length) {
            return sweep.error(axis.rangePlace,
                               "axis '" + axis.key + "' has " + std::to_string(length) +
                                   " values but the axes zipped with it ('" + axis.zip +
                                   "') have " + std::to_string(list.groups_[*group].length));
        }
        list.groups_[*group].axes.push_back(a);
        list.groupOf_[a] = *group;
    }
    // The product, without overflowing on the way to an absurd count.
    const double limit = static_cast<double>(sweep.maxCases);
    double count = 1.0;
    for (const Group& group : list.groups_) {
        count *= static_cast<double>(group.length);
    }
    if (count > limit && !allowMany) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", count);
        return sweep.error(sweep.maxCasesPlace.line > 0 ? sweep.maxCasesPlace
                                                        : sweep.axes.back().rangePlace,
                           std::string("the axes make ") + text + " cases, more than max_cases = " +
                               std::to_string(sweep.maxCases) + "; give --yes to run them all");
    }
    if (count > static_cast<double>(std::numeric_limits<std::size_t>::max() / 2)) {
        return sweep.error(sweep.axes.back().rangePlace, "the axes make too many cases to count");
    }
    list.size_ = static_cast<std::size_t>(count);
    return list;
}

SweepValue CaseList::value(std::size_t axis, std::size_t index) const {
    const SweepAxis& definition = sweep_->axes[axis];
    if (definition.kind == SweepAxis::Kind::Values) {
        return definition.values[index];
    }
    const double u = unitDraw(sweep_->seed, axis, index);
    SweepValue value;
    value.place = definition.rangePlace;
    if (definition.kind == SweepAxis::Kind::Uniform) {
        value.value = definition.low + (definition.high - definition.low) * u;
    } else {
        const double low = std::log(definition.low);
        value.value = std::exp(low + (std::log(definition.high) - low) * u);
    }
    return value;
}

std::vector<SweepValue> CaseList::values(std::size_t id) const {
    std::vector<std::size_t> index(groups_.size());
    for (std::size_t g = groups_.size(); g-- > 0;) {
        index[g] = id % groups_[g].length;
        id /= groups_[g].length;
    }
    std::vector<SweepValue> values;
    for (std::size_t a = 0; a < groupOf_.size(); ++a) {
        values.push_back(value(a, index[groupOf_[a]]));
    }
    return values;
}

std::vector<SweepValue> CaseList::axisValues(std::size_t axis) const {
    std::vector<SweepValue> values;
    for (std::size_t i = 0; i < groups_[groupOf_[axis]].length; ++i) {
        values.push_back(value(axis, i));
    }
    return values;
}
