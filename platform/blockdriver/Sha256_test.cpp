// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 against the published test vectors (FIPS 180-4 examples and the NIST long message).
#include "platform/blockdriver/Sha256.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using capx::blockdriver::Sha256;
using capx::blockdriver::Sha256Hex;
using capx::blockdriver::Sha256HexPair;
using capx::blockdriver::Sha256UseProcessor;
using capx::blockdriver::Sha256UsesProcessor;

namespace {

// The digest that sha ends with, in lowercase hex.
std::string FinishedHex(Sha256* sha) {
    uint8_t digest[32];
    sha->Finish(digest);
    std::string hex;
    // Two hex digits and the NUL that snprintf adds; digest bytes are unsigned, so %02x gives
    // exactly two digits.
    char two[3];
    for (uint8_t b : digest) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

}  // namespace

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length spills into a second block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
}

TEST(Sha256, PiecesHashAsTheWhole) {
    std::string message(32768 + 13, '\0');
    for (size_t i = 0; i < message.size(); i++) message[i] = static_cast<char>(i * 31 + 7);
    Sha256 sha;
    // The piece sizes run 1, 4, 13, 40, 24, 73 and so on, between 1 and 97, so pieces both shorter
    // and longer than a 64-byte block occur and the loop always advances. The last piece is cut to
    // what remains.
    for (size_t at = 0, step = 1; at < message.size(); at += step, step = step * 3 % 97 + 1)
        sha.Update(message.data() + at, std::min(step, message.size() - at));
    std::string hex = FinishedHex(&sha);
    EXPECT_EQ(hex, Sha256Hex(message.data(), message.size()));
}

// The processor's SHA instructions (used where it has them) and the plain code give the same
// digests, at every length around the block and padding boundaries and in pieces.
TEST(Sha256, ProcessorAndPlainCodeAgree) {
    std::string message(32768 + 200, '\0');
    for (size_t i = 0; i < message.size(); i++) message[i] = static_cast<char>(i * 131 + (i >> 7));
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; n++) lengths.push_back(n);
    for (size_t n : {511, 512, 513, 4095, 4096, 32767, 32768, 32768 + 200}) lengths.push_back(n);
    const bool had = Sha256UsesProcessor();
    std::vector<std::string> plain;
    Sha256UseProcessor(false);
    ASSERT_FALSE(Sha256UsesProcessor());
    EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    for (size_t n : lengths) plain.push_back(Sha256Hex(message.data(), n));
    // A pair of messages worked out side by side gives each one's own digest: the message and
    // the same bytes 100 further on.
    std::vector<std::string> plainLater;
    for (size_t n : lengths) plainLater.push_back(Sha256Hex(message.data() + 100, std::min(n, message.size() - 100)));
    auto checkPairs = [&](const char* code) {
        for (size_t k = 0; k < lengths.size(); k++) {
            size_t n = std::min(lengths[k], message.size() - 100);
            if (n != lengths[k]) continue;
            std::string a, b;
            Sha256HexPair(message.data(), message.data() + 100, n, &a, &b);
            EXPECT_EQ(a, plain[k]) << code << ", " << n;
            EXPECT_EQ(b, plainLater[k]) << code << ", " << n;
        }
    };
    checkPairs("plain code");
    Sha256UseProcessor(true);
    if (!Sha256UsesProcessor())
        GTEST_SKIP() << "[machine] this processor has no SHA-256 instructions; the plain code was checked";
    for (size_t k = 0; k < lengths.size(); k++)
        EXPECT_EQ(Sha256Hex(message.data(), lengths[k]), plain[k]) << lengths[k];
    checkPairs("processor");
    Sha256 sha;
    sha.Update(message.data(), 7);
    sha.Update(message.data() + 7, 32768 - 7);
    std::string hex = FinishedHex(&sha);
    EXPECT_EQ(hex, plain[lengths.size() - 2]);
    Sha256UseProcessor(had);
}
