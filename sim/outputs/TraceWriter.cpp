#include "sim/outputs/TraceWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {
// Room for one %.9g number and its separator: sign, 9 digits, point, exponent.
constexpr std::size_t fieldWidth = 32;
constexpr std::size_t bufferBytes = std::size_t{1} << 20;
} // namespace

char* formatNumber(char* out, double value) {
    // to_chars with a precision is specified as printf's %.*g in the C locale; infinities and
    // NaNs come out as "inf", "-inf", "nan" and "-nan" there too.
    return std::to_chars(out, out + fieldWidth, value, std::chars_format::general, 9).ptr;
}

TraceWriter::~TraceWriter() {
    close();
}

std::string TraceWriter::header(std::string_view name, std::string_view unit) {
    std::string text(name);
    if (!unit.empty()) {
        text += "[";
        text += unit;
        text += "]";
    }
    return text;
}

std::size_t TraceWriter::maxRowBytes(std::size_t columns) {
    return (columns + 1) * fieldWidth + 2;
}

void TraceWriter::noteFailure() {
    if (!failed_) {
        failure_ = errno != 0 ? std::strerror(errno) : "write error";
    }
    failed_ = true;
}

bool TraceWriter::open(const std::filesystem::path& file,
                       std::span<const TraceColumnInfo> columns) {
    close();
    failed_ = false;
    failure_.clear();
    errno = 0;
    file_ = std::fopen(file.c_str(), "wb");
    if (file_ == nullptr) {
        noteFailure();
        return false;
    }
    rows_ = 0;
    std::string line = header("t", "s");
    for (const TraceColumnInfo& column : columns) {
        line += ",";
        line += header(column.name, column.unit);
    }
    line += "\n";
    columns_ = columns.size();
    buffer_.assign(std::max(bufferBytes, maxRowBytes(columns_) + line.size()), '\0');
    std::memcpy(buffer_.data(), line.data(), line.size());
    used_ = line.size();
    return true;
}

void TraceWriter::flush() {
    errno = 0;
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        noteFailure();
    }
    used_ = 0;
}

void TraceWriter::writeRow(double time, std::span<const double> values) {
    if (file_ == nullptr) {
        return;
    }
    if (buffer_.size() - used_ < maxRowBytes(columns_)) {
        flush();
    }
    char* out = buffer_.data() + used_;
    out = formatNumber(out, time);
    for (std::size_t i = 0; i < values.size() && i < columns_; ++i) {
        *out++ = ',';
        out = formatNumber(out, values[i]);
    }
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.data());
    ++rows_;
}

bool TraceWriter::close() {
    if (file_ == nullptr) {
        return !failed_;
    }
    flush();
    errno = 0;
    if (std::fflush(file_) != 0) {
        noteFailure();
    }
    if (std::fclose(file_) != 0) {
        noteFailure();
    }
    file_ = nullptr;
    return !failed_;
}
