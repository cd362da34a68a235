// The collected-data key: the 16-byte AES-128 key under which the application's collecting
// component enciphers the 16-byte header of terminal system information. Its value is a
// build setting (the key file named by the CMake cache variable VEMRA_COLLECT_AES_KEY_FILE),
// never a constant written in source. Both functions keep no state; any thread may call them.
#ifndef VEMRA_TRADERAPI_QE_COLLECTEDDATAKEY_H
#define VEMRA_TRADERAPI_QE_COLLECTEDDATAKEY_H

// Writes the 16 key bytes to key, which must hold 16 bytes.
void Get128BitsAesKey(unsigned char* key);

// Deciphers, in place, the 16 bytes at block as one AES-128 block in ECB mode under the
// collected-data key. -1 when the cipher cannot be set up (block unchanged), else 0. A block
// enciphered under another key deciphers without error into other bytes.
int AES_DecodeCollectData(unsigned char* block);

#endif
