// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/MD5.h"
#include "support/TestNames.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tests the MD5 class against the RFC 1321 suite and against OpenSSL's digest of the same bytes.
// An object is fed by update, closed by finalize and then read as hex or raw bytes; HexOf and
// RawOf do the reading and release the array they get. They must follow finalize, because an
// earlier digest call returns a shared text that nobody may release. DigestInPieces runs the whole
// sequence on a message cut at chosen offsets, and the cuts must not alter the result. The last
// tests break the order deliberately and check the stderr line and the digest.
std::string HexOf(MD5& md5) {
    std::unique_ptr<char[]> hex(md5.hex_digest());
    return std::string(hex.get());
}

// The raw digest has no terminator and can hold zero bytes, so its length is fixed at 16 here
// instead of being searched for.
Bytes RawOf(MD5& md5) {
    std::unique_ptr<unsigned char[]> raw(md5.raw_digest());
    return Bytes(raw.get(), raw.get() + 16);
}

Bytes OpenSslMd5(const Bytes& message) {
    // The buffer has room for the largest digest OpenSSL produces. EVP_Digest reports the real
    // size, 16 for MD5, and the resize below cuts the vector to it so that it compares equal to
    // RawOf.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, EVP_md5(), nullptr), 1);
    out.resize(size);
    return out;
}

// Feeds `message` in pieces that end at the given offsets, then the rest.
Bytes DigestInPieces(const Bytes& message, const std::vector<size_t>& cuts) {
    MD5 md5;
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts must rise or repeat and stay within the message, since cut - from is unsigned and
        // would wrap. Two equal cuts give an empty piece: {30, 30} feeds 30 bytes, then none, then
        // the rest.
        md5.update(message.data() + from, static_cast<uint32_t>(cut - from));
        from = cut;
    }
    md5.update(message.data() + from, static_cast<uint32_t>(message.size() - from));
    md5.finalize();
    return RawOf(md5);
}

Bytes Pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The factor 7 is odd, so the values repeat only after 256 bytes. Neighbouring 64-byte
        // blocks therefore differ, and a block that is skipped, doubled or swapped with the next
        // changes the digest.
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return bytes;
}

struct SuiteCase {
    std::string message;
    const char* hex;
};

// RFC 1321, appendix A.5.
const SuiteCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Rfc1321Suite : public testing::TestWithParam<SuiteCase> {};

TEST_P(Md5Rfc1321Suite, HexDigestMatches) {
    MD5 md5;
    md5.update(GetParam().message.data(), static_cast<uint32_t>(GetParam().message.size()));
    md5.finalize();
    const std::string hex = HexOf(md5);
    EXPECT_EQ(hex, GetParam().hex);
    EXPECT_EQ(hex.size(), 32u);
}

INSTANTIATE_TEST_SUITE_P(AppendixA5, Md5Rfc1321Suite, testing::ValuesIn(kRfc1321Suite),
                         [](const auto& row) {
                             return std::string(zqtest::IndexedName(row, row.param.message));
                         });

// An object that was only constructed and finalized must give the same digest as the empty message
// in the suite.
TEST(Md5, DigestOfNothingNeedsNoUpdate) {
    MD5 md5;
    md5.finalize();
    EXPECT_EQ(HexOf(md5), "d41d8cd98f00b204e9800998ecf8427e");
}

// 55, 56 and 64 bytes take the pad lengths 1, 64 and 56.
class Md5BlockEdge : public testing::TestWithParam<size_t> {};

TEST_P(Md5BlockEdge, WholeBytewiseAndStraddlingPiecesAgree) {
    const size_t length = GetParam();
    const Bytes message = Pattern(length);
    const Bytes expected = OpenSslMd5(message);

    EXPECT_EQ(DigestInPieces(message, {}), expected) << "whole";

    std::vector<size_t> everyByte;
    // The cuts run from 1 to length - 1, so the last byte goes in as the rest after the loop in
    // DigestInPieces.
    for (size_t i = 1; i < length; ++i) everyByte.push_back(i);
    EXPECT_EQ(DigestInPieces(message, everyByte), expected) << "byte by byte";

    // For 64 bytes the pieces are 1 + 63, 30 + 34, 32 + 32 and 63 + 1. For 65 the last split is 64
    // + 1, where the first piece fills a block exactly.
    for (size_t first : {size_t{1}, size_t{30}, length / 2, length - 1}) {
        EXPECT_EQ(DigestInPieces(message, {first}), expected) << "split at " << first;
    }
    // An empty piece in the middle changes nothing.
    EXPECT_EQ(DigestInPieces(message, {length / 2, length / 2}), expected) << "empty piece";
}

// 119 and 120 repeat the edge of 55 and 56 one block later: 119 bytes, 1 byte of pad and the
// 8-byte length fill 128 exactly, while 120 bytes need a further block.
INSTANTIATE_TEST_SUITE_P(Lengths, Md5BlockEdge, testing::Values(55, 56, 63, 64, 65, 119, 120, 128),
                         [](const auto& row) {
                             return std::string("Bytes" + std::to_string(row.param));
                         });

TEST(Md5, HexDigestSpellsTheRawBytesInLowercase) {
    const Bytes message = Pattern(1000);
    MD5 md5;
    md5.update(message.data(), static_cast<uint32_t>(message.size()));
    md5.finalize();
    const Bytes raw = RawOf(md5);
    ASSERT_EQ(raw, OpenSslMd5(message));
    char expected[33];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one
    // lands at index 32, hence the 33 characters.
    for (size_t i = 0; i < 16; ++i) std::snprintf(expected + 2 * i, 3, "%02x", raw[i]);
    EXPECT_EQ(HexOf(md5), std::string(expected));
}

TEST(Md5, AgreesWithOpenSslOnRandomInputsInRandomPieces) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        const size_t length = std::uniform_int_distribution<size_t>(0, 2100)(rng);
        Bytes message(length);
        for (auto& b : message) b = static_cast<unsigned char>(byte(rng));

        std::vector<size_t> cuts;
        // A step can be 0, which gives a repeated cut or a cut at 0 and so an empty piece. Steps
        // of up to 150 bytes let one piece span more than two blocks. Only offsets below the
        // length are kept, which holds to the order DigestInPieces needs.
        for (size_t at = 0; at < length;) {
            at += std::uniform_int_distribution<size_t>(0, 150)(rng);
            if (at < length) cuts.push_back(at);
        }
        ASSERT_EQ(DigestInPieces(message, cuts), OpenSslMd5(message))
            << "round " << round << ", length " << length;
    }
}

TEST(Md5, UpdateAfterFinalizeWritesItsLineAndChangesNothing) {
    MD5 md5;
    md5.update("abc", 3);
    md5.finalize();
    // The capture begins after the first finalize, so the text compared below can come only from
    // the late update.
    testing::internal::CaptureStderr();
    md5.update("more", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::update:  Can't update a finalized digest!\n");
    EXPECT_EQ(HexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, SecondFinalizeWritesItsLineAndChangesNothing) {
    MD5 md5;
    md5.update("abc", 3);
    md5.finalize();
    testing::internal::CaptureStderr();
    // Padding and length must not enter the state a second time; the digest below is still that of
    // "abc".
    md5.finalize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::finalize:  Already finalized this digest!\n");
    EXPECT_EQ(HexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, DigestBeforeFinalizeWritesItsLineAndReturnsTheSharedEmptyText) {
    MD5 md5;
    md5.update("abc", 3);

    testing::internal::CaptureStderr();
    // The pointers stay raw here: HexOf and RawOf would release what they get, and this text
    // belongs to the module.
    unsigned char* raw = md5.raw_digest();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");
    testing::internal::CaptureStderr();
    char* hex = md5.hex_digest();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");

    // One zero-length text for the whole module, not to be released.
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(raw[0], 0);
    EXPECT_STREQ(hex, "");
    EXPECT_EQ(static_cast<void*>(raw), static_cast<void*>(hex));
    MD5 other;
    testing::internal::CaptureStderr();
    // A second object returns the same address, so the text is shared between objects and not held
    // in each one.
    EXPECT_EQ(static_cast<void*>(other.hex_digest()), static_cast<void*>(hex));
    // This ends the capture, which would otherwise swallow later stderr output; the line itself
    // was checked above.
    testing::internal::GetCapturedStderr();

    // The object is still open and carries on to the right digest.
    md5.finalize();
    EXPECT_EQ(HexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, EachDigestCallReturnsAFreshCopy) {
    MD5 md5;
    md5.finalize();
    std::unique_ptr<char[]> first(md5.hex_digest());
    // Both copies are alive at the same time, so the allocator cannot hand out one address twice
    // and make the comparison below meaningless.
    std::unique_ptr<char[]> second(md5.hex_digest());
    EXPECT_NE(first.get(), second.get());
    EXPECT_STREQ(first.get(), second.get());
    // Writing into a returned copy must not reach the digest kept in the object, which the next
    // call reads again.
    first[0] = 'X';
    EXPECT_EQ(HexOf(md5), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
