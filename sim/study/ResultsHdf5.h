#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The results table as HDF5 (results.h5), written whole from the table's rows when a study or a
// collect ends: one dataset per column under /results, the rows in case order; a column of
// numbers (an empty cell NaN) as float64, any other as variable-length strings. The attribute
// "columns" of /results lists the columns in the table's order, joined by ','.
class ResultsHdf5 {
public:
    // `rows` by case id, each a CSV line of the table with `columns`. False with a reason.
    static bool write(const std::filesystem::path& file, const std::vector<std::string>& columns,
                      const std::map<std::size_t, std::string>& rows, std::string& failure);
};
