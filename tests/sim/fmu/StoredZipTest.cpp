#include "sim/fmu/StoredZip.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::uint32_t read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

TEST(StoredZip, Crc32IsTheFormatsOwn) {
    // The check value of the reflected 0xEDB88320 polynomial.
    EXPECT_EQ(StoredZip::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(StoredZip::crc32(""), 0u);
}

TEST(StoredZip, EntriesAreStoredWhereTheDirectorySays) {
    StoredZip zip;
    zip.add("modelDescription.xml", "<a/>");
    zip.add("resources/x.bin", std::string("\0\1\2", 3), 0755);
    const std::optional<std::string> bytes = zip.bytes();
    ASSERT_TRUE(bytes);
    const std::size_t end = bytes->size() - 22;
    ASSERT_EQ(read32(*bytes, end), 0x06054b50u);
    const std::uint32_t directory = read32(*bytes, end + 16);
    ASSERT_EQ(read32(*bytes, directory), 0x02014b50u);
    // The second record: its local header's offset, name and the stored bytes after the header.
    const std::size_t second = directory + 46 + std::strlen("modelDescription.xml");
    ASSERT_EQ(read32(*bytes, second), 0x02014b50u);
    EXPECT_EQ(read32(*bytes, second + 16), StoredZip::crc32(std::string("\0\1\2", 3)));
    EXPECT_EQ(read32(*bytes, second + 38) >> 16, 0100755u);
    const std::uint32_t local = read32(*bytes, second + 42);
    EXPECT_EQ(read32(*bytes, local), 0x04034b50u);
    EXPECT_EQ(bytes->substr(local + 30, 15), "resources/x.bin");
    EXPECT_EQ(bytes->substr(local + 45, 3), std::string("\0\1\2", 3));
}

} // namespace
