#include "sim/study/ResultsHdf5.h"

#include "sim/study/ResultsTable.h"

#include <hdf5.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace {

std::optional<double> numberOf(const std::string& cell) {
    if (cell.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double value = 0.0;
    const std::from_chars_result read =
        std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (read.ec != std::errc() || read.ptr != cell.data() + cell.size()) {
        return std::nullopt;
    }
    return value;
}

bool writeColumn(hid_t group, const std::string& name, const std::vector<std::string>& cells) {
    const hsize_t size[1] = {cells.size()};
    const hid_t space = H5Screate_simple(1, size, nullptr);
    std::vector<double> numbers;
    for (const std::string& cell : cells) {
        const std::optional<double> number = numberOf(cell);
        if (!number) {
            numbers.clear();
            break;
        }
        numbers.push_back(*number);
    }
    herr_t written = -1;
    if (numbers.size() == cells.size()) {
        const hid_t dataset = H5Dcreate2(group, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT,
                                         H5P_DEFAULT, H5P_DEFAULT);
        written = dataset >= 0 ? H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                          numbers.data())
                               : -1;
        if (dataset >= 0) {
            H5Dclose(dataset);
        }
    } else {
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, H5T_VARIABLE);
        H5Tset_cset(text, H5T_CSET_UTF8);
        std::vector<const char*> pointers;
        for (const std::string& cell : cells) {
            pointers.push_back(cell.c_str());
        }
        const hid_t dataset =
            H5Dcreate2(group, name.c_str(), text, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        written = dataset >= 0
                      ? H5Dwrite(dataset, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data())
                      : -1;
        if (dataset >= 0) {
            H5Dclose(dataset);
        }
        H5Tclose(text);
    }
    H5Sclose(space);
    return written >= 0;
}

bool writeColumnList(hid_t group, const std::vector<std::string>& columns) {
    std::string joined;
    for (const std::string& column : columns) {
        if (!joined.empty()) {
            joined += ',';
        }
        joined += column;
    }
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, joined.size() + 1);
    H5Tset_strpad(text, H5T_STR_NULLTERM);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(group, "columns", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const herr_t written = attribute >= 0 ? H5Awrite(attribute, text, joined.c_str()) : -1;
    if (attribute >= 0) {
        H5Aclose(attribute);
    }
    H5Sclose(scalar);
    H5Tclose(text);
    return written >= 0;
}

} // namespace

bool ResultsHdf5::write(const std::filesystem::path& file, const std::vector<std::string>& columns,
                        const std::map<std::size_t, std::string>& rows, std::string& failure) {
    std::vector<std::vector<std::string>> cells(columns.size());
    for (const auto& [id, row] : rows) {
        std::vector<std::string> parsed = ResultsTable::fields(row);
        parsed.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            cells[c].push_back(std::move(parsed[c]));
        }
    }
    // HDF5 prints its own error stack unless told not to; the reason is said here.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t h5 = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (h5 < 0) {
        failure = "cannot create it";
        return false;
    }
    const hid_t group = H5Gcreate2(h5, "results", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    bool written = group >= 0 && writeColumnList(group, columns);
    for (std::size_t c = 0; written && c < columns.size(); ++c) {
        written = writeColumn(group, columns[c], cells[c]);
    }
    if (group >= 0) {
        H5Gclose(group);
    }
    written = H5Fclose(h5) >= 0 && written;
    if (!written) {
        failure = "cannot write it";
    }
    return written;
}
