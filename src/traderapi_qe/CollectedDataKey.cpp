/*
 * Supplies the collected-data key and deciphers one 16-byte block in place with OpenSSL's AES-128
 * in ECB mode, then wipes the stack copies of the key and the plaintext.
 */
#include "traderapi_qe/CollectedDataKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <cstring>

#include "VemraKeyMaterial.h"

void Get128BitsAesKey(unsigned char* key)
{
    std::memcpy(key, kVemraCollectAesKey, sizeof(kVemraCollectAesKey));
}

int AES_DecodeCollectData(unsigned char* block)
{
    unsigned char key[16];
    Get128BitsAesKey(key);
    int result = -1;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char plain[32];
    int written = 0;
    // Padding is off, so one 16-byte input yields exactly 16 bytes; written must be 16 before the
    // block is overwritten.
    if (context != nullptr &&
        EVP_DecryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_DecryptUpdate(context, plain, &written, block, 16) == 1 && written == 16) {
        std::memcpy(block, plain, 16);
        result = 0;
    }
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(plain, sizeof(plain));
    return result;
}
