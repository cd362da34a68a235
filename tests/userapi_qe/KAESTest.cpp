/*
 * Checks the KAES block cipher, its AESAuth text form, the password cipher and the handshake block
 * cipher against fixed expected bytes. The cipher is run on one known key and plaintext for 16, 24
 * and 32-byte keys, and InvCipher must restore the plaintext each time. AESAuth is tested through
 * its output: InvCipher first builds an input whose ciphered block holds chosen byte values.
 * EncodeDataUsingAesKey must encrypt only the first 16 bytes, and the handshake pair must
 * round-trip a key through 128-byte blocks in both directions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/UserApiFront.h"
#include "userapi_qe/KAES.h"
#include "userapi_qe/crypto/HandshakeCrypto.h"

namespace {

// One key size with the block it must give for the shared plaintext.
struct TCipherCase
{
    int keySize;
    unsigned char expected[16];
};

// FIPS-197 Appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff.
const TCipherCase kCases[] = {
    {16,
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5,
      0x5a}},
    {24,
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71,
      0x91}},
    {32,
     {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60,
      0x89}},
};

// Fills 32 key bytes so that every key size takes its prefix: KAES(16, key) reads bytes 0..15, and
// KAES(32, key) reads all of them.
void FipsKeyAndPlain(char* key, unsigned char* plain)
{
    for (int i = 0; i < 32; i++) {
        key[i] = static_cast<char>(i);
    }
    for (int i = 0; i < 16; i++) {
        plain[i] = static_cast<unsigned char>(i * 0x11);
    }
}

}  // namespace

TEST(KAESTest, FipsVectorsAndInverse)
{
    char key[32];
    unsigned char plain[16];
    FipsKeyAndPlain(key, plain);
    for (const TCipherCase& c : kCases) {
        KAES aes(c.keySize, key);
        unsigned char out[16];
        aes.Cipher(plain, out);
        EXPECT_EQ(0, memcmp(out, c.expected, 16)) << c.keySize;
        unsigned char back[16];
        aes.InvCipher(out, back);
        EXPECT_EQ(0, memcmp(back, plain, 16)) << c.keySize;
    }
}

TEST(KAESTest, AuthTextOfTheFipsBlock)
{
    // 69 c4 e0 d8 6a 7b 04 30 d8 cd b7 80 70 b4 c5 5a modulo 62 over [0-9a-zA-Z].
    char key[32];
    unsigned char plain[16];
    FipsKeyAndPlain(key, plain);
    KAES aes(16, key);
    // The 0x7F fill makes the string check pass only if AESAuth writes its own terminator after
    // the 16 characters.
    unsigned char text[17];
    memset(text, 0x7F, sizeof(text));
    aes.AESAuth(plain, text);
    EXPECT_STREQ("HaCuIZ4MujX4OUbs", reinterpret_cast<char*>(text));
}

TEST(KAESTest, AuthMapsByteValuesModulo62)
{
    char key[16] = "abcde";  // a short code keyed with zero bytes behind it
    KAES aes(16, key);
    const unsigned char wanted[16] = {0, 10, 36, 61, 62, 255, 9, 35, 123, 124, 1, 2, 3, 4, 5, 6};
    unsigned char input[16];
    // Deciphering the wanted bytes gives an input whose ciphered block is exactly those bytes.
    // AESAuth's characters then show its mapping directly: 10 gives 'a', 36 gives 'A', 61 gives
    // 'Z', 62 wraps to '0', 255 mod 62 = 7 gives '7', and 123 mod 62 = 61 gives 'Z'.
    aes.InvCipher(const_cast<unsigned char*>(wanted), input);
    unsigned char text[17];
    aes.AESAuth(input, text);
    EXPECT_STREQ("0aAZ079zZ0123456", reinterpret_cast<char*>(text));
}

TEST(PasswordCipherTest, FirstSixteenBytesEncryptedRestUnchanged)
{
    unsigned char key[16];
    unsigned char input[41];
    for (int i = 0; i < 16; i++) {
        key[i] = static_cast<unsigned char>(i);
        input[i] = static_cast<unsigned char>(i * 0x11);
    }
    for (int i = 16; i < 41; i++) {
        input[i] = static_cast<unsigned char>('A' + i - 16);
    }
    unsigned char output[41];
    memset(output, 0xEE, sizeof(output));
    // The key 0..15 and input bytes 0x00, 0x11, ... match the first case, so the first 16 output
    // bytes must equal its expected block.
    EXPECT_EQ(0, EncodeDataUsingAesKey(input, output, key));
    EXPECT_EQ(0, memcmp(output, kCases[0].expected, 16));
    // Bytes 16..39 pass through unchanged, and byte 40 keeps its 0xEE fill, so exactly 40 bytes
    // are written.
    EXPECT_EQ(0, memcmp(output + 16, input + 16, 24));
    EXPECT_EQ(0xEE, output[40]);
}

TEST(HandshakeCryptoTest, PublicHalfOpensPrivateBlocksAndBack)
{
    TFrontBytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The test front encrypts the 20-byte key into one 128-byte block, which the API side must
    // open with its half.
    TFrontBytes block = CUserApiFront::PrivateEncrypt(key);
    ASSERT_EQ(128u, block.size());
    unsigned char plain[HANDSHAKE_RSA_BLOCK_SIZE];
    int plainLength = 0;
    ASSERT_EQ(
        0, ApidecryptFrontShakeHandData(block.data(), 128, plain, &plainLength, "API_20171207_V1"));
    ASSERT_EQ(20, plainLength);
    EXPECT_EQ(0, memcmp(plain, key.data(), 20));

    unsigned char encrypted[HANDSHAKE_RSA_BLOCK_SIZE];
    int encryptedLength = 0;
    // The other direction: the API encrypts the recovered key, and the front's private half must
    // give the same 20 bytes back.
    ASSERT_EQ(0, ApiEncryptFrontShakeHandData(plain, plainLength, encrypted, &encryptedLength, ""));
    EXPECT_EQ(128, encryptedLength);
    EXPECT_EQ(key, CUserApiFront::PrivateDecrypt(encrypted, 128));

    // A block the key did not make, and lengths outside one block, fail.
    block[5] ^= 0x40;
    EXPECT_EQ(-1, ApidecryptFrontShakeHandData(block.data(), 128, plain, &plainLength, ""));
    EXPECT_EQ(-1, ApidecryptFrontShakeHandData(block.data(), 0, plain, &plainLength, ""));
    EXPECT_EQ(-1, ApidecryptFrontShakeHandData(block.data(), 129, plain, &plainLength, ""));
}
