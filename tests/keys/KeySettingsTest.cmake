# Key settings that the libraries could never use are refused at configure time, with a
# message naming the file, what it holds and what is needed; the development keys pass.
# Run by CTest: cmake -DSOURCE_DIR=<project> -DSCRATCH=<empty-able dir> -P KeySettingsTest.cmake
cmake_minimum_required(VERSION 3.25)
find_program(OPENSSL openssl REQUIRED)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE result
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making a test key failed: ${ARGN}")
  endif()
endfunction()
run(${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.pem)
run(${OPENSSL} pkey -in rsa2048.pem -pubout -out rsa2048_public.pem)
run(${OPENSSL} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out ec.pem)
run(${OPENSSL} pkey -in ec.pem -pubout -out ec_public.pem)
file(WRITE ${SCRATCH}/aes_short.key "00112233445566778899aabbccddee\n")
file(WRITE ${SCRATCH}/aes_text.key "00112233445566778899aabbccddeeffgg\n")

set(check ${SOURCE_DIR}/cmake/VemraKeyCheck.cmake)
# Setting, file, expected outcome ("" for accepted, else a text the message must contain).
set(cases
  "FRONT|${SOURCE_DIR}/keys/front_rsa_public.pem|"
  "FRONT|${SCRATCH}/rsa2048_public.pem|holds a 2048-bit RSA public key"
  "FRONT|${SCRATCH}/ec_public.pem|holds a 256-bit EC (curve prime256v1) public key"
  "FRONT|${SCRATCH}/rsa2048.pem|holds a PEM \"PRIVATE KEY\" block"
  "FRONT|${SOURCE_DIR}/keys/collect_aes.key|holds no PEM public key"
  "FRONT|${SCRATCH}/missing.pem|does not exist"
  "AES|${SOURCE_DIR}/keys/collect_aes.key|"
  "AES|${SCRATCH}/aes_short.key|holds 30 hexadecimal digits"
  "AES|${SCRATCH}/aes_text.key|holds characters other than hexadecimal digits"
  "AES|${SCRATCH}/ec_public.pem|holds characters other than hexadecimal digits")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 setting)
  list(GET fields 1 file)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DVEMRA_CHECK_${setting}_KEY=${file} -P ${check}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The message is wrapped at spaces; compare with single spaces.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "${file} refused: ${err}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "${file} accepted, expected refusal: ${expected}\n")
  else()
    string(FIND "${err}" "${file} ${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "${file}: message lacks \"${file} ${expected}\": ${err}\n")
    endif()
    if(setting STREQUAL "FRONT" AND NOT err MATCHES "needs a PEM public key \\(\"BEGIN PUBLIC KEY\"\\) of 1024-bit RSA")
      string(APPEND failures "${file}: message does not say what is needed: ${err}\n")
    endif()
  endif()
endforeach()

# The library's key settings (src/userapi_qe/keys.cmake) stop a configuration on such a key
# before anything is generated; read by a project without languages, which configures fast.
file(WRITE ${SCRATCH}/project/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(vemra_key_settings NONE)
set(PROJECT_SOURCE_DIR ${SOURCE_DIR})
set(USERAPI_GENERATED_DIR \${CMAKE_BINARY_DIR}/generated)
include(${SOURCE_DIR}/src/userapi_qe/keys.cmake)
")
foreach(key IN ITEMS ${SOURCE_DIR}/keys/front_rsa_public.pem ${SCRATCH}/ec_public.pem)
  file(REMOVE_RECURSE ${SCRATCH}/build)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/project -B ${SCRATCH}/build -G Ninja
            -DVEMRA_FRONT_RSA_PUBLIC_KEY_FILE=${key}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  set(generated ${SCRATCH}/build/generated/VemraKeyMaterial.h)
  if(key MATCHES "ec_public")
    if(result EQUAL 0 OR EXISTS ${generated})
      string(APPEND failures "the key settings took an EC handshake key\n")
    elseif(NOT err MATCHES "VEMRA_FRONT_RSA_PUBLIC_KEY_FILE: [^ ]*ec_public.pem holds a 256-bit EC")
      string(APPEND failures "the key settings refused the EC key without naming it: ${err}\n")
    endif()
  elseif(NOT result EQUAL 0 OR NOT EXISTS ${generated})
    string(APPEND failures "the key settings refused the development key: ${err}\n")
  endif()
endforeach()

file(REMOVE_RECURSE ${SCRATCH})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
