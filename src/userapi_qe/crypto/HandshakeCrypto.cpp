/*
 * Wraps OpenSSL for the front handshake. Each RSA call parses the embedded public key PEM into a
 * fresh key, runs one PKCS#1 v1.5 operation through an EVP_PKEY context, then cleanses and frees
 * everything. The AES helper encrypts one 16-byte block in ECB mode inside a 40-byte copy. Nothing
 * is kept between calls.
 */
#include "userapi_qe/crypto/HandshakeCrypto.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "VemraKeyMaterial.h"

EVP_PKEY* getTheInternelAuthRsaKey(const char*)
{
    // A length of -1 makes BIO_new_mem_buf measure the PEM text up to its terminating NUL.
    BIO* bio = BIO_new_mem_buf(kVemraFrontRsaPublicKeyPem, -1);
    if (bio == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

int FreeTheRsaKey(EVP_PKEY* key)
{
    EVP_PKEY_free(key);
    return 0;
}

namespace {

// Runs one public-key operation on a fresh key; encrypt selects the direction.
int PublicKeyOperation(bool encrypt, const unsigned char* data, int length, unsigned char* output,
                       int* outputLength, const char* keyVersion)
{
    // Input longer than one 128-byte block is refused before any key work, since an RSA input
    // can't exceed the modulus.
    if (data == nullptr || output == nullptr || outputLength == nullptr || length <= 0 ||
        length > HANDSHAKE_RSA_BLOCK_SIZE) {
        return -1;
    }
    EVP_PKEY* key = getTheInternelAuthRsaKey(keyVersion);
    if (key == nullptr) {
        return -1;
    }
    int result = -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // A key of exactly 128 bytes guarantees the result fits the stack block and the caller's
    // 128-byte output.
    if (ctx != nullptr && EVP_PKEY_get_size(key) == HANDSHAKE_RSA_BLOCK_SIZE) {
        unsigned char block[HANDSHAKE_RSA_BLOCK_SIZE];
        size_t blockLength = sizeof(block);
        int ok = encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_verify_recover_init(ctx);
        if (ok > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0) {
            ok = encrypt
                     ? EVP_PKEY_encrypt(ctx, block, &blockLength, data, static_cast<size_t>(length))
                     : EVP_PKEY_verify_recover(ctx, block, &blockLength, data,
                                               static_cast<size_t>(length));
            // The call overwrites blockLength with the real result length, so a recovery that
            // yields no bytes counts as a failure.
            if (ok > 0 && blockLength > 0 && blockLength <= sizeof(block)) {
                memcpy(output, block, blockLength);
                *outputLength = static_cast<int>(blockLength);
                result = 0;
            }
        }
        // Cleansed whether or not the operation succeeded, because it may hold recovered
        // plaintext.
        OPENSSL_cleanse(block, sizeof(block));
    }
    // Reached even when ctx is null; EVP_PKEY_CTX_free does nothing with null.
    EVP_PKEY_CTX_free(ctx);
    FreeTheRsaKey(key);
    return result;
}

}  // namespace

int ApidecryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* output,
                                 int* outputLength, const char* keyVersion)
{
    return PublicKeyOperation(false, data, length, output, outputLength, keyVersion);
}

int ApiEncryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* output,
                                 int* outputLength, const char* keyVersion)
{
    return PublicKeyOperation(true, data, length, output, outputLength, keyVersion);
}

int EncodeDataUsingAesKey(const unsigned char* input, unsigned char* output,
                          const unsigned char* key)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return -1;
    }
    unsigned char block[16];
    int blockLength = 0;
    // With padding off, 16 input bytes must give exactly 16 output bytes; the blockLength test
    // checks this.
    int ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) > 0 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) > 0 &&
             EVP_EncryptUpdate(ctx, block, &blockLength, input, 16) > 0 && blockLength == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        OPENSSL_cleanse(block, sizeof(block));
        return -1;
    }
    // The ciphertext is already in block, so output may equal input. All 40 bytes are copied
    // first, then the first 16 are overwritten.
    memmove(output, input, 40);
    memcpy(output, block, 16);
    OPENSSL_cleanse(block, sizeof(block));
    return 0;
}
