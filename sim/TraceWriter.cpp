#include "sim/TraceWriter.h"

namespace {
// Room for one %.9g number and its separator: sign, 9 digits, point, exponent.
constexpr std::size_t fieldWidth = 32;
} // namespace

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

bool TraceWriter::open(const std::filesystem::path& file,
                       std::span<const TraceColumnInfo> columns) {
    close();
    file_ = std::fopen(file.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    failed_ = false;
    rows_ = 0;
    std::string line = header("t", "s");
    for (const TraceColumnInfo& column : columns) {
        line += ",";
        line += header(column.name, column.unit);
    }
    line += "\n";
    failed_ = std::fputs(line.c_str(), file_) < 0;
    columns_ = columns.size();
    row_.assign((columns_ + 1) * fieldWidth + 2, '\0');
    return !failed_;
}

void TraceWriter::writeRow(double time, std::span<const double> values) {
    if (file_ == nullptr) {
        return;
    }
    char* out = row_.data();
    char* const end = row_.data() + row_.size();
    out += std::snprintf(out, static_cast<std::size_t>(end - out), "%.9g", time);
    for (std::size_t i = 0; i < values.size() && i < columns_; ++i) {
        out += std::snprintf(out, static_cast<std::size_t>(end - out), ",%.9g", values[i]);
    }
    *out++ = '\n';
    const std::size_t length = static_cast<std::size_t>(out - row_.data());
    failed_ = failed_ || std::fwrite(row_.data(), 1, length, file_) != length;
    ++rows_;
}

bool TraceWriter::close() {
    if (file_ == nullptr) {
        return !failed_;
    }
    failed_ = std::fclose(file_) != 0 || failed_;
    file_ = nullptr;
    return !failed_;
}
