#include "sim/outputs/TraceWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
// Room for one %.9g number and its separator: sign, 9 digits, point, exponent.
constexpr std::size_t fieldWidth = 32;
constexpr std::size_t bufferBytes = std::size_t{1} << 20;

constexpr int significantDigits = 9;

// The powers of ten a double holds exactly: scaling by one of them is one correctly rounded
// operation, whose error bound the tie test below relies on.
constexpr std::array<double, 23> exactPowersOfTen{
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Where a scaled value of up to 1e10 may lie from its exact value after one rounding
// (1e10 * 2^-53 = 1.1e-6), with margin: closer to a rounding tie than this, the digits are
// left to the exact conversion.
constexpr double tieMargin = 4e-6;

constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233"
                              "34353637383940414243444546474849505152535455565758596061626364656667"
                              "6869707172737475767778798081828384858687888990919293949596979899";

// |value| * 10^(8 - exponent10), in one correctly rounded operation; false beyond the exact powers.
bool scaled(double magnitude, int exponent10, double& result) {
    const int k = significantDigits - 1 - exponent10;
    if (k >= 0 && k < static_cast<int>(exactPowersOfTen.size())) {
        result = magnitude * exactPowersOfTen[static_cast<std::size_t>(k)];
        return true;
    }
    if (k < 0 && -k < static_cast<int>(exactPowersOfTen.size())) {
        result = magnitude / exactPowersOfTen[static_cast<std::size_t>(-k)];
        return true;
    }
    return false;
}

// The nine significant digits of a positive normal `magnitude` rounded to nearest, and the
// decimal exponent of the first; false where that is not certain from one scaling (exponents
// beyond the exact powers of ten, or a scaled value within its rounding error of a tie).
bool nineDigits(double magnitude, std::uint32_t& digits, int& exponent10) {
    const int exponent2 =
        static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
    // floor(exponent2 * log10(2)): the decimal exponent or one below it.
    exponent10 = (exponent2 * 78913) >> 18;
    double value = 0.0;
    if (!scaled(magnitude, exponent10, value)) {
        return false;
    }
    if (value >= 1e9) {
        ++exponent10;
        if (!scaled(magnitude, exponent10, value)) {
            return false;
        }
    }
    const auto whole = static_cast<std::uint32_t>(value);
    const double fraction = value - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) <= tieMargin) {
        return false;
    }
    digits = whole + (fraction > 0.5 ? 1u : 0u);
    if (digits == 1000000000u) { // rounded up to the next power of ten
        digits = 100000000u;
        ++exponent10;
    }
    return true;
}

// The nine digits as text, most significant first.
void writeDigits(char* out, std::uint32_t digits) {
    out[8] = static_cast<char>('0' + digits % 10);
    digits /= 10;
    for (int i = 6; i >= 0; i -= 2) {
        std::memcpy(out + i, digitPairs + 2 * (digits % 100), 2);
        digits /= 100;
    }
}

// %.9g's layout of nine digits with the decimal exponent of the first: fixed notation for
// exponents -4 to 8, else d.dddddddde+XX; trailing zeros and a bare point dropped. The digits
// are moved in fixed blocks of 16 bytes, which compile to a few moves where a copy of the exact
// length would be a loop; what lands past the number's end is overwritten by what follows.
char* layOut(char* out, std::uint32_t digits, int exponent10) {
    char text[32] = {}; // nine digits, then what the 16-byte moves read past them
    writeDigits(text, digits);
    int used = significantDigits;
    while (used > 1 && text[used - 1] == '0') {
        --used;
    }
    if (exponent10 < -4 || exponent10 >= significantDigits) {
        out[0] = text[0];
        out[1] = '.';
        std::memcpy(out + 2, text + 1, 8);
        out += used > 1 ? used + 1 : 1;
        *out++ = 'e';
        *out++ = exponent10 < 0 ? '-' : '+';
        int power = exponent10 < 0 ? -exponent10 : exponent10;
        if (power >= 100) {
            *out++ = static_cast<char>('0' + power / 100);
            power %= 100;
        }
        std::memcpy(out, digitPairs + 2 * power, 2);
        return out + 2;
    }
    if (exponent10 < 0) { // "0.", then -exponent10 - 1 zeros
        std::memcpy(out, "0.0000", 6);
        out += 1 - exponent10;
        std::memcpy(out, text, 16);
        return out + used;
    }
    const int whole = exponent10 + 1;
    std::memcpy(out, text, 16);
    if (used <= whole) {
        return out + whole;
    }
    out[whole] = '.';
    std::memcpy(out + whole + 1, text + whole, 16);
    return out + used + 1;
}
} // namespace

char* formatNumber(char* out, double value) {
    const double magnitude = std::fabs(value);
    std::uint32_t digits = 0;
    int exponent10 = 0;
    if (magnitude == 0.0) { // the flags and idle commands of a trace: "0" or "-0"
        if (std::signbit(value)) {
            *out++ = '-';
        }
        *out++ = '0';
        return out;
    }
    // Subnormals, infinities, NaNs and the rare undecided digits go to the exact conversion:
    // to_chars with a precision is specified as printf's %.*g in the C locale.
    if (!std::isnormal(magnitude) || !nineDigits(magnitude, digits, exponent10)) {
        return std::to_chars(out, out + fieldWidth, value, std::chars_format::general,
                             significantDigits)
            .ptr;
    }
    if (std::signbit(value)) {
        *out++ = '-';
    }
    return layOut(out, digits, exponent10);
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
