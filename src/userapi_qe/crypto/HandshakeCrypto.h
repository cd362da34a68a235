// Crypto helpers of the front handshake and of the password members. Only public-key
// operations: the library holds the public half of the fronts' handshake key, built
// from the configured key material (VemraKeyMaterial.h) for each single operation.
// PKCS#1 v1.5 padding throughout. Any thread; no shared state.
#ifndef VEMRA_USERAPI_QE_CRYPTO_HANDSHAKECRYPTO_H
#define VEMRA_USERAPI_QE_CRYPTO_HANDSHAKECRYPTO_H

typedef struct evp_pkey_st EVP_PKEY;

// Size in bytes of one block of the handshake key (1024 bits).
const int HANDSHAKE_RSA_BLOCK_SIZE = 128;

// A new key object of the public handshake key (the version text is not used: one key
// serves every version), or null when the key material does not parse. Free it with
// FreeTheRsaKey.
EVP_PKEY* getTheInternelAuthRsaKey(const char* keyVersion);
int FreeTheRsaKey(EVP_PKEY* key);

// Recovers the data of a block made with the private key (PKCS#1 type 1). length must be
// 1 to HANDSHAKE_RSA_BLOCK_SIZE; output needs HANDSHAKE_RSA_BLOCK_SIZE bytes. 0 with the
// plaintext length in *outputLength, -1 on failure or an empty plaintext.
int ApidecryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* output,
                                 int* outputLength, const char* keyVersion);
// Encrypts data for the private key's holder (PKCS#1 type 2) into output
// (HANDSHAKE_RSA_BLOCK_SIZE bytes). 0 with the block length in *outputLength, or -1.
int ApiEncryptFrontShakeHandData(const unsigned char* data, int length, unsigned char* output,
                                 int* outputLength, const char* keyVersion);

// Copies 40 bytes of input to output and replaces the first 16 with their AES-128 ECB
// encryption under the 16 key bytes. 0, or -1 (output untouched) when the cipher fails.
int EncodeDataUsingAesKey(const unsigned char* input, unsigned char* output,
                          const unsigned char* key);

#endif
