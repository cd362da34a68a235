# Key material of the user API, taken from files at configure time (never from source):
#   VEMRA_FRONT_RSA_PUBLIC_KEY_FILE  PEM public key (SubjectPublicKeyInfo, 1024-bit RSA) that
#                                    the fronts' handshake private key pairs with
#   VEMRA_COLLECT_AES_KEY_FILE       32 hexadecimal digits: the 16-byte AES key shared with
#                                    the collector of terminal information
#   VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE  private half, read at run time by the test front only
# The defaults are the development keys under keys/. The library gets only the public key
# and the AES key, in VemraKeyMaterial.h of the generated directory.
set(VEMRA_FRONT_RSA_PUBLIC_KEY_FILE ${PROJECT_SOURCE_DIR}/keys/front_rsa_public.pem
    CACHE FILEPATH "PEM public key of the fronts' handshake key pair")
set(VEMRA_COLLECT_AES_KEY_FILE ${PROJECT_SOURCE_DIR}/keys/collect_aes.key
    CACHE FILEPATH "File of 32 hexadecimal digits: AES-128 key of the collected terminal data")
set(VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE ${PROJECT_SOURCE_DIR}/keys/front_rsa_private.pem
    CACHE FILEPATH "PEM private key used by the test front only")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VEMRA_FRONT_RSA_PUBLIC_KEY_FILE} ${VEMRA_COLLECT_AES_KEY_FILE})

# Refused here, not at the first handshake, when the library could never use them.
include(${PROJECT_SOURCE_DIR}/cmake/VemraKeyCheck.cmake)
vemra_check_front_rsa_public_key(${VEMRA_FRONT_RSA_PUBLIC_KEY_FILE})
file(READ ${VEMRA_FRONT_RSA_PUBLIC_KEY_FILE} vemra_rsa_public_pem)
string(STRIP "${vemra_rsa_public_pem}" vemra_rsa_public_pem)
if(NOT vemra_rsa_public_pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
  message(FATAL_ERROR "${VEMRA_FRONT_RSA_PUBLIC_KEY_FILE} is not a PEM public key")
endif()
vemra_check_collect_aes_key(${VEMRA_COLLECT_AES_KEY_FILE})
file(READ ${VEMRA_COLLECT_AES_KEY_FILE} vemra_collect_aes_hex)
string(STRIP "${vemra_collect_aes_hex}" vemra_collect_aes_hex)
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " vemra_collect_aes_bytes "${vemra_collect_aes_hex}")

file(CONFIGURE OUTPUT ${USERAPI_GENERATED_DIR}/VemraKeyMaterial.h CONTENT
"// Generated at configure time from the files named by VEMRA_FRONT_RSA_PUBLIC_KEY_FILE and
// VEMRA_COLLECT_AES_KEY_FILE. Do not edit: set those cache variables instead.
#ifndef VEMRA_GENERATED_VEMRAKEYMATERIAL_H
#define VEMRA_GENERATED_VEMRAKEYMATERIAL_H

// Public half of the fronts' handshake key (PEM).
inline const char kVemraFrontRsaPublicKeyPem[] = R\"VEMRAKEY(${vemra_rsa_public_pem}
)VEMRAKEY\";

// AES-128 key of the collected terminal data.
inline const unsigned char kVemraCollectAesKey[16] = {${vemra_collect_aes_bytes}};

#endif
")

file(CONFIGURE OUTPUT ${USERAPI_GENERATED_DIR}/VemraTestFrontKey.h CONTENT
"// Generated at configure time: where the test front finds the private handshake key.
#ifndef VEMRA_GENERATED_VEMRATESTFRONTKEY_H
#define VEMRA_GENERATED_VEMRATESTFRONTKEY_H
#define VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE \"${VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE}\"
#endif
")
