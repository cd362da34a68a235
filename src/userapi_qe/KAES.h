// KAES: the AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys, and AESAuth,
// which enciphers one block and writes it as 16 characters of [0-9a-zA-Z] (byte value
// modulo 62: digits, then lower-case, then upper-case letters) and a NUL.
// A plain value used by one thread at a time; the tables are shared and read-only.
// A key size other than 16, 24 or 32 is a fatal design error. Enciphering without a
// key uses the all-zero 128-bit key.
#ifndef VEMRA_USERAPI_QE_KAES_H
#define VEMRA_USERAPI_QE_KAES_H

class KAES
{
public:
    KAES();
    virtual ~KAES();
    KAES(int keySize, const char* key);

    void Reset(int keySize, const char* key);
    void SetNbNkNr(int keySize);
    void KeyExpansion();
    // output needs 17 bytes.
    void AESAuth(unsigned char* input, unsigned char* output);
    void Cipher(unsigned char* input, unsigned char* output);
    void AddRoundKey(int round);
    void SubBytes();
    void ShiftRows();
    void MixColumns();
    void InvCipher(unsigned char* input, unsigned char* output);
    void InvShiftRows();
    void InvSubBytes();
    void InvMixColumns();

    static unsigned char gfmultby02(unsigned char b);
    static unsigned char gfmultby03(unsigned char b);
    static unsigned char gfmultby01(unsigned char b);
    static unsigned char gfmultby0e(unsigned char b);
    static unsigned char gfmultby0b(unsigned char b);
    static unsigned char gfmultby0d(unsigned char b);
    static unsigned char gfmultby09(unsigned char b);
    static void RotWord(unsigned char* input, unsigned char* output);
    static void SubWord(unsigned char* input, unsigned char* output);

private:
    int Nb;
    int Nk;
    int Nr;
    unsigned char State[4][4];
    unsigned char key[32];
    unsigned char w[240];
};

#endif
