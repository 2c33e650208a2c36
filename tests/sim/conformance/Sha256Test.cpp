#include "sim/conformance/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The published test vectors: empty, one block, two blocks, and a length that needs a padding
// block of its own.
TEST(Sha256Test, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256::of(c.input), c.digest) << c.input.size() << " bytes";
    }
}

TEST(Sha256Test, PiecesGiveTheSameDigestAsTheWhole) {
    const std::string text(200, 'x');
    Sha256 pieces;
    for (std::size_t at = 0; at < text.size(); at += 7) {
        pieces.add(std::string_view(text).substr(at, 7));
    }
    EXPECT_EQ(pieces.hex(), Sha256::of(text));
}

} // namespace
