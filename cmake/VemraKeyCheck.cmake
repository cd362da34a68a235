# Checks of the key settings, made at configure time so that a build never carries a key
# the libraries could not use:
#   vemra_check_front_rsa_public_key(<file>)  the handshake enciphers 128-byte blocks with
#       the fronts' public key: the file must hold a PEM public key of 1024-bit RSA;
#   vemra_check_collect_aes_key(<file>)  the file must hold 32 hexadecimal digits (the
#       AES-128 key), surrounding white space allowed.
# Each stops the configuration with FATAL_ERROR naming the file, what it holds and what is
# needed. The RSA check reads the key with the openssl command-line program.
#
# Script mode (tests): cmake -DVEMRA_CHECK_FRONT_KEY=<file> | -DVEMRA_CHECK_AES_KEY=<file>
#                            -P cmake/VemraKeyCheck.cmake
include_guard(GLOBAL)

function(vemra_check_front_rsa_public_key file)
  set(needed "the handshake needs a PEM public key (\"BEGIN PUBLIC KEY\") of 1024-bit RSA")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "VEMRA_FRONT_RSA_PUBLIC_KEY_FILE: ${file} does not exist; ${needed}")
  endif()
  find_program(VEMRA_OPENSSL_EXECUTABLE openssl)
  if(NOT VEMRA_OPENSSL_EXECUTABLE)
    message(FATAL_ERROR "VEMRA_FRONT_RSA_PUBLIC_KEY_FILE: the openssl program, needed to check ${file}, "
                        "is not installed (scripts/install-deps.sh installs it)")
  endif()
  execute_process(
    COMMAND ${VEMRA_OPENSSL_EXECUTABLE} pkey -pubin -in ${file} -noout -text
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_QUIET)
  if(NOT result EQUAL 0)
    file(READ "${file}" head LIMIT 64)
    if(head MATCHES "-----BEGIN ([A-Z0-9 ]+)-----")
      set(holds "a PEM \"${CMAKE_MATCH_1}\" block, not a public key openssl can read")
    else()
      set(holds "no PEM public key")
    endif()
    message(FATAL_ERROR "VEMRA_FRONT_RSA_PUBLIC_KEY_FILE: ${file} holds ${holds}; ${needed}")
  endif()
  set(bits "?")
  if(text MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    set(bits ${CMAKE_MATCH_1})
  endif()
  if(text MATCHES "\nModulus:")
    set(kind "RSA")
  elseif(text MATCHES "ASN1 OID: ([^\n]+)")
    set(kind "EC (curve ${CMAKE_MATCH_1})")
  else()
    set(kind "non-RSA")
  endif()
  if(NOT kind STREQUAL "RSA" OR NOT bits EQUAL 1024)
    message(FATAL_ERROR
      "VEMRA_FRONT_RSA_PUBLIC_KEY_FILE: ${file} holds a ${bits}-bit ${kind} public key; ${needed}")
  endif()
endfunction()

function(vemra_check_collect_aes_key file)
  set(needed "it must hold 32 hexadecimal digits (the 16-byte AES key)")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "VEMRA_COLLECT_AES_KEY_FILE: ${file} does not exist; ${needed}")
  endif()
  file(READ "${file}" hex)
  string(STRIP "${hex}" hex)
  string(LENGTH "${hex}" length)
  if(NOT hex MATCHES "^[0-9A-Fa-f]*$")
    message(FATAL_ERROR "VEMRA_COLLECT_AES_KEY_FILE: ${file} holds characters other than hexadecimal digits; ${needed}")
  endif()
  if(NOT length EQUAL 32)
    message(FATAL_ERROR "VEMRA_COLLECT_AES_KEY_FILE: ${file} holds ${length} hexadecimal digits; ${needed}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(DEFINED VEMRA_CHECK_FRONT_KEY)
    vemra_check_front_rsa_public_key("${VEMRA_CHECK_FRONT_KEY}")
  endif()
  if(DEFINED VEMRA_CHECK_AES_KEY)
    vemra_check_collect_aes_key("${VEMRA_CHECK_AES_KEY}")
  endif()
endif()
