#include "sim/outputs/Hdf5TraceWriter.h"

#include <hdf5.h>

#include <cerrno>
#include <cstring>

namespace {

// Creates one extendable, chunked and compressed dataset of doubles with its unit.
hid_t createDataset(hid_t file, const std::string& name, const std::string& unit) {
    const hsize_t initial[1] = {0};
    const hsize_t unlimited[1] = {H5S_UNLIMITED};
    const hsize_t chunk[1] = {Hdf5TraceWriter::chunkRows};
    const hid_t space = H5Screate_simple(1, initial, unlimited);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(properties, 1, chunk);
    // Shuffling the bytes of doubles first lets deflate find the slowly changing exponents.
    H5Pset_shuffle(properties);
    H5Pset_deflate(properties, 1);
    const hid_t dataset = H5Dcreate2(file, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT,
                                     properties, H5P_DEFAULT);
    H5Pclose(properties);
    H5Sclose(space);
    if (dataset < 0) {
        return dataset;
    }
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, unit.empty() ? 1 : unit.size());
    H5Tset_strpad(text, H5T_STR_NULLTERM);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attribute =
        H5Acreate2(dataset, "unit", text, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const std::string stored = unit.empty() ? std::string(1, '\0') : unit;
    const herr_t written = attribute >= 0 ? H5Awrite(attribute, text, stored.data()) : -1;
    if (attribute >= 0) {
        H5Aclose(attribute);
    }
    H5Sclose(scalar);
    H5Tclose(text);
    if (written < 0) {
        H5Dclose(dataset);
        return -1;
    }
    return dataset;
}

} // namespace

Hdf5TraceWriter::~Hdf5TraceWriter() {
    close();
}

void Hdf5TraceWriter::fail(const std::string& what) {
    if (!failed_) {
        failure_ = what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    }
    failed_ = true;
}

bool Hdf5TraceWriter::open(const std::filesystem::path& file,
                           std::span<const TraceColumnInfo> columns) {
    close();
    failed_ = false;
    failure_.clear();
    rows_ = 0;
    written_ = 0;
    buffered_ = 0;
    // The library's own error printing would go to stderr; failures are reported here instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    errno = 0;
    file_ = H5Fcreate(file.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file_ < 0) {
        fail("cannot create the HDF5 file");
        return false;
    }
    datasets_.push_back(createDataset(file_, "t", "s"));
    for (const TraceColumnInfo& column : columns) {
        datasets_.push_back(createDataset(file_, column.name, column.unit));
    }
    for (std::int64_t dataset : datasets_) {
        if (dataset < 0) {
            fail("cannot create a dataset");
            return false;
        }
    }
    buffers_.assign(datasets_.size(), std::vector<double>(chunkRows));
    return true;
}

void Hdf5TraceWriter::writeRow(double time, std::span<const double> values) {
    if (file_ < 0) {
        return;
    }
    buffers_[0][buffered_] = time;
    for (std::size_t c = 1; c < buffers_.size(); ++c) {
        buffers_[c][buffered_] = c - 1 < values.size() ? values[c - 1] : 0.0;
    }
    ++rows_;
    if (++buffered_ == chunkRows) {
        flush();
    }
}

void Hdf5TraceWriter::flush() {
    if (buffered_ == 0 || failed_) {
        buffered_ = 0;
        return;
    }
    const hsize_t size[1] = {written_ + buffered_};
    const hsize_t start[1] = {written_};
    const hsize_t count[1] = {buffered_};
    errno = 0;
    for (std::size_t c = 0; c < datasets_.size() && !failed_; ++c) {
        const hid_t dataset = datasets_[c];
        if (H5Dset_extent(dataset, size) < 0) {
            fail("cannot extend a dataset");
            break;
        }
        const hid_t fileSpace = H5Dget_space(dataset);
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        const hid_t memorySpace = H5Screate_simple(1, count, nullptr);
        if (H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memorySpace, fileSpace, H5P_DEFAULT,
                     buffers_[c].data()) < 0) {
            fail("cannot write the HDF5 file");
        }
        H5Sclose(memorySpace);
        H5Sclose(fileSpace);
    }
    written_ += buffered_;
    buffered_ = 0;
}

bool Hdf5TraceWriter::close() {
    if (file_ < 0) {
        return !failed_;
    }
    flush();
    for (std::int64_t dataset : datasets_) {
        if (dataset >= 0) {
            H5Dclose(dataset);
        }
    }
    datasets_.clear();
    errno = 0;
    if (H5Fclose(file_) < 0) {
        fail("cannot close the HDF5 file");
    }
    file_ = -1;
    return !failed_;
}
