// The session core against a loopback front: handshake and key exchange, its failures,
// the authentication challenge, the login package and the answer's effects, query limits,
// password encryption and the next session after a disconnection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcRecords.h"
#include "foundation/utility/Date.h"
#include "ftdfield/FTDFields.h"
#include "support/BodyPlace.h"
#include "support/ConsoleCapture.h"
#include "support/JoiningThreads.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ScriptedStubServer.h"
#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "support/UserSubscriberTestAccess.h"
#include "support/WaitFor.h"
#include "userapi_qe/KAES.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

// Counter and day files are compared as plain byte vectors: ReadFileBytes results are checked
// against literal lists of this type.
typedef std::vector<unsigned char> Bytes;

namespace {

// The clock the subscriber reads seconds from once SetUp installs TestSeconds. SetUp puts it back
// to 5000 so that every test starts in the same second, and a test moves it on by hand. For
// example, QueryLimitsOnTheQueryFlow increments it to reach a second whose query allowance is
// unused.
time_t g_seconds = 5000;
// A plain function rather than a lambda, so it can be handed to SetSecondsSourceForTest as a
// function pointer.
time_t TestSeconds()
{
    return g_seconds;
}

// The data key the client is expected to hold after the loopback front's own handshake.
// HandshakeAndKeyExchange finds it in the verification package, and the password tests predict
// each ciphered block under it with AesBlock.
const TFrontBytes kDataKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                              0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// A fixed-width wire text: at most width characters are copied and the rest stays zero.
// Text("9999", 11) gives four characters and seven zero bytes, while a text as long as width ends
// with no terminator.
TFrontBytes Text(const char* text, size_t width)
{
    TFrontBytes bytes(width, 0);
    memcpy(bytes.data(), text, strnlen(text, width));
    return bytes;
}

// Parts are appended in the order given, so a body lists its fields in that order. Concat({a, b})
// is the bytes of a, then the bytes of b.
TFrontBytes Concat(std::initializer_list<TFrontBytes> parts)
{
    TFrontBytes all;
    for (const TFrontBytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A record in its wire form (input to the client; the client's output is checked by hand).
template <class TField>
TFrontBytes FieldOf(const TField& record)
{
    // The buffer is sized from the field's stream description, and StructToStream writes the
    // record's members into it. EncodeField then puts the field id in front, giving the 4-byte
    // header that the tests skip with their "4 +" offsets.
    TFrontBytes content(static_cast<size_t>(TField::m_Describe.m_StreamSize));
    TField::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                      reinterpret_cast<char*>(content.data()));
    return EncodeField(TField::FID, content);
}

// The front's authentication record. IsResult 0 makes it a challenge that the client answers, and
// 1 makes it the result delivered to OnRspAuthenticate. strncpy with 128 lets a 128-character
// challenge fill AuthInfo with no terminator.
TFrontBytes AuthInfoField(const char* authInfo, int isResult, char appType)
{
    CFTDAuthenticationInfoField field;
    memset(&field, 0, sizeof(field));
    strcpy(field.BrokerID, "9999");
    strcpy(field.UserID, "user01");
    strncpy(field.AuthInfo, authInfo, 128);
    field.IsResult = isResult;
    strcpy(field.AppID, "app");
    field.AppType = appType;
    return FieldOf(field);
}

// The 128-character answer to a challenge under a 16-byte code (zero bytes after a short
// challenge), by the cipher checked against the published vectors.
std::string ChallengeAnswer(const char* code, const char* challenge)
{
    // The challenge is zero-padded into 128 bytes, which is eight 16-byte blocks. A 33-character
    // challenge fills two blocks and one byte of the third, and the five all-zero blocks after it
    // are still ciphered.
    unsigned char blocks[128] = {};
    memcpy(blocks, challenge, strnlen(challenge, 128));
    // The code becomes the 16-byte key: a shorter code is zero-padded, and a longer one is cut at
    // 16 bytes.
    char key[16] = {};
    memcpy(key, code, strnlen(code, 16));
    KAES aes(16, key);
    std::string answer;
    for (int i = 0; i < 8; i++) {
        // Seventeen bytes of room, of which only the 16 of the block are appended, so the answer
        // is always 8 × 16 = 128 characters.
        unsigned char text[17];
        aes.AESAuth(blocks + 16 * i, text);
        answer.append(reinterpret_cast<char*>(text), 16);
    }
    return answer;
}

// One 16-byte block ciphered under key. This is how the tests predict a password's first 16 bytes
// on the wire; the const_cast is there only because Cipher takes a non-const input.
TFrontBytes AesBlock(const TFrontBytes& key, const unsigned char* plain)
{
    KAES aes(16, reinterpret_cast<const char*>(key.data()));
    unsigned char out[16];
    aes.Cipher(const_cast<unsigned char*>(plain), out);
    return TFrontBytes(out, out + 16);
}

// Bytes [offset, offset + length) of bytes; the caller keeps the range inside the vector.
TFrontBytes Slice(const TFrontBytes& bytes, size_t offset, size_t length)
{
    return TFrontBytes(bytes.begin() + static_cast<long>(offset),
                       bytes.begin() + static_cast<long>(offset + length));
}

// Runs the client against CUserApiFront, a loopback front. m_front sees each package the client
// sends and can answer it, while m_spi records the client's callbacks.
class FrontSessionTest : public ::testing::Test
{
protected:
    // A fresh temporary prefix per test, so that counter files such as TradingDay.con or
    // Private.con exist only where a test writes them first.
    void SetUp() override
    {
        g_seconds = 5000;
        CUserSubscriberTestAccess::SetSecondsSourceForTest(TestSeconds);
        m_prefix = MakeTempPrefix();
    }
    // The API is released before the seconds source is removed, so that no API thread reads a
    // source that is gone. m_ownSpi outlives this, as a member destroyed with the fixture.
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        CUserSubscriberTestAccess::SetSecondsSourceForTest(nullptr);
    }
    // Creates the API and registers the callbacks and the front, but does not start it. Tests can
    // therefore write counter files or subscribe topics before Init. RegisterFront takes a
    // non-const char*, hence &address[0].
    void Create()
    {
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
    }
    void Start()
    {
        Create();
        m_api->Init();
    }
    // Asserting helpers (StartConnected, Sync, Login): callers wrap them in
    // ASSERT_NO_FATAL_FAILURE, so that a wait that failed ends the test there.
    void StartConnected()
    {
        // OnFrontConnected comes only once the handshake and the key verification have both been
        // answered by the front.
        Start();
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    }
    // Runs a package through the client and waits until its OnRspError marker has come
    // back: everything the client did with earlier packages is done by then.
    void Sync() { ASSERT_TRUE(Synced()); }
    // Sync without asserting (for use while the console is captured): false when the answer
    // never came.
    bool Synced()
    {
        // Counting the markers already seen lets Sync run any number of times in one test. The
        // wait is for one more OnRspError with request 999 than before.
        int before = m_spi.CountRequest("OnRspError", 999);
        m_front.SendPackage(0x0001, 0, 0, 999, CUserApiFront::RspInfo(0, "sync"));
        return m_spi.WaitForRequest("OnRspError", 999, before + 1);
    }
    // A whole login: the request must reach the front as 0x3000 before the answer is sent. The
    // answer carries the login record, an error record of 0 and the limits, QueryFreq 1 and
    // FTDPkgFreq 300.
    void Login(const char* password, uint8_t frontVersion, const char* tradingDay)
    {
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "user01");
        strcpy(login.Password, password);
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 21));
        ASSERT_TRUE(m_front.WaitForPackage(0x3000, nullptr));
        CFTDRspUserLoginField answer;
        memset(&answer, 0, sizeof(answer));
        strcpy(answer.TradingDay, tradingDay);
        answer.SessionID = 77;
        CFTDQueryFreqField freq;
        freq.QueryFreq = 1;
        freq.FTDPkgFreq = 300;
        // The version the front stamps on its answer. The client takes it as its login version,
        // and version 16 turns on encryption of account and bank passwords.
        m_front.SetVersion(frontVersion);
        // Counting first lets Login run more than once in a test.
        // BankRequestsEncryptBothPasswordsFromVersion16 logs in twice.
        int before = m_spi.Count("OnRspUserLogin");
        m_front.SendPackage(
            0x3001, 0, 0, 21,
            Concat({FieldOf(answer), CUserApiFront::RspInfo(0, ""), FieldOf(freq)}));
        ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin", before + 1));
    }

    // The loopback front, started with the fixture; Create registers its address.
    CUserApiFront m_front;
    CRecordingSpi m_spi;
    // A test's own callback object in place of m_spi: kept until TearDown has released
    // the API, whose threads may call it until then. Shared, so that it is deleted as the
    // type it was made with (the callback types have no virtual destructor).
    std::shared_ptr<CRecordingSpi> m_ownSpi;
    std::string m_prefix;
    // Set by Create and released in TearDown; a test that releases it early must set it back to
    // nullptr.
    CVemraFtdcUserApiImpl* m_api = nullptr;
};

}  // namespace

// The client's two opening packages: the handshake 0x3025, then the key verification 0x3027, which
// carries the data key under the front's public key.
TEST_F(FrontSessionTest, HandshakeAndKeyExchange)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    TFrontPackage handshake;
    ASSERT_TRUE(m_front.WaitForPackage(0x3025, &handshake));
    // Header 34 4C 00 00 00 00 30 25 00 00 00 00 00 01 00 23 00 00 00 00.
    EXPECT_EQ(0x34, handshake.message.version);
    EXPECT_EQ('L', handshake.message.chain);
    EXPECT_EQ(0, handshake.message.series);
    EXPECT_EQ(0u, handshake.message.sequenceNumber);
    // One field: a 4-byte header, then the client's 31-character identification text.
    EXPECT_EQ(1, handshake.message.fieldCount);
    EXPECT_EQ(0u, handshake.message.requestId);
    EXPECT_EQ(Concat({{0x40, 0x32, 0x00, 0x1F}, Text("API_20171207_V1", 31)}),
              handshake.message.body);

    TFrontPackage verify;
    ASSERT_TRUE(m_front.WaitForPackage(0x3027, &verify));
    EXPECT_EQ(0u, verify.message.requestId);
    // The header's length 0x0131 is 305. It is followed by a 4-byte data length, 0x80 = 128, then
    // a 301-byte area of which 128 bytes are used.
    ASSERT_EQ(4u + 305u, verify.message.body.size());
    EXPECT_EQ(TFrontBytes({0x40, 0x34, 0x01, 0x31, 0x00, 0x00, 0x00, 0x80}),
              Slice(verify.message.body, 0, 8));
    // The 128 ciphered bytes, decrypted with the front's private key, must give kDataKey back.
    EXPECT_EQ(kDataKey, CUserApiFront::PrivateDecrypt(&verify.message.body[8], 128));
    // The unused 301 − 128 = 173 bytes of the area are zero.
    EXPECT_EQ(TFrontBytes(301 - 128, 0), Slice(verify.message.body, 8 + 128, 301 - 128));
    ASSERT_NO_FATAL_FAILURE(Sync());
    // One OnRspError only, the Sync marker's, so the handshake raised no error of its own.
    EXPECT_EQ(1, m_spi.Count("OnFrontConnected"));
    EXPECT_EQ(1, m_spi.Count("OnRspError"));
}

namespace {

// One way the front's answer to 0x3025 goes wrong. version is stamped on that answer, and answer
// builds its body. errorId and errorMsg are the expected OnRspError, and printed is the expected
// console output, with "%s" standing for the front's address.
struct THandshakeFailure
{
    const char* name;
    uint8_t version;
    std::function<TFrontBytes()> answer;
    int errorId;
    const char* errorMsg;
    const char* printed;
};

// The fixed line, then the front named on a line of its own.
const char kDecryptFailed[] =
    "Decrypt handshake data failed\n"
    "Front %s: handshake key block not readable with this library's public key\n";

// A key of keyLength bytes of 0x42, encrypted with the front's private key so the client can
// decrypt it. Only its length differs between cases: 16 is accepted and 33 is refused.
TFrontBytes RsaOf(size_t keyLength)
{
    TFrontBytes key(keyLength, 0x42);
    return CUserApiFront::PrivateEncrypt(key);
}

}  // namespace

TEST_F(FrontSessionTest, HandshakeFailures)
{
    // "old front" differs from an accepted answer only by version 14, and "front refuses" only by
    // its error record of 7. The remaining cases spoil the key block or its length, or leave it
    // out.
    const THandshakeFailure cases[] = {
        {"front refuses", 15,
         [] {
             return Concat({CUserApiFront::RspInfo(7, "front says no"),
                            CUserApiFront::RspApiHandshake(RsaOf(16), 128)});
         },
         7, "front says no", "Unsupported API\n"},
        {"old front", 14,
         [] {
             return Concat(
                 {CUserApiFront::RspInfo(0, ""), CUserApiFront::RspApiHandshake(RsaOf(16), 128)});
         },
         4040, "KRV:API Front shake hand err :version err", ""},
        {"no field", 15, [] { return CUserApiFront::RspInfo(0, ""); }, 4040,
         "KRV:API Front shake hand err: no field", "API Handshake failed\n"},
        {"length 0", 15,
         [] {
             return Concat(
                 {CUserApiFront::RspInfo(0, ""), CUserApiFront::RspApiHandshake(RsaOf(16), 0)});
         },
         4040, "KRV:API Front shake hand err: decode err", kDecryptFailed},
        {"length 301", 15,
         [] {
             return Concat(
                 {CUserApiFront::RspInfo(0, ""), CUserApiFront::RspApiHandshake(RsaOf(16), 301)});
         },
         4040, "KRV:API Front shake hand err: decode err", kDecryptFailed},
        {"another key", 15,
         [] {
             return Concat({CUserApiFront::RspInfo(0, ""),
                            CUserApiFront::RspApiHandshake(TFrontBytes(128, 0x33), 128)});
         },
         4040, "KRV:API Front shake hand err: decode err", kDecryptFailed},
        {"key over 32 bytes", 15,
         [] {
             return Concat(
                 {CUserApiFront::RspInfo(0, ""), CUserApiFront::RspApiHandshake(RsaOf(33), 128)});
         },
         4040, "KRV:API Front shake hand err: decode err", kDecryptFailed},
    };
    // The test answers each 0x3025 itself instead of the front's own handshake.
    m_front.SetAutoHandshake(false);
    for (const THandshakeFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept until the API is released (TearDown, when an ASSERT ends the test early).
        m_ownSpi = std::make_shared<CRecordingSpi>();
        CRecordingSpi& spi = *m_ownSpi;
        m_prefix = MakeTempPrefix();
        Create();
        m_api->RegisterSpi(&spi);
        // Read before Init, so the wait is for this case's own connection.
        int connections = m_front.ConnectionCount();
        m_api->Init();
        ASSERT_TRUE(m_front.WaitForConnections(connections + 1));
        ASSERT_TRUE(m_front.WaitForPackage(0x3025, nullptr));
        m_front.SetVersion(c.version);
        CConsoleCapture output;
        // Request id 3, which the handshake's OnRspError must carry back.
        m_front.SendPackage(0x3026, 0, 0, 3, c.answer());
        // The stalled session never verifies a key, and a 0x3028 now connects nothing.
        m_front.SetVersion(15);
        // Sent after the failed answer: it must not make a connection out of a session that never
        // verified a key.
        m_front.SendPackage(0x3028, 0, 0, 0, CUserApiFront::RspInfo(0, ""));
        m_front.SendPackage(0x0001, 0, 0, 999, CUserApiFront::RspInfo(0, "sync"));
        // Two OnRspError: the handshake's error, then the sync marker, which comes back only after
        // everything before it is handled.
        bool called = spi.WaitFor("OnRspError", 2);
        std::string printed = output.Take();
        ASSERT_TRUE(called) << "the handshake's error and the marker never called back";
        // The first event is the handshake's error: no OnFrontConnected comes before it.
        TSpiEvent error = spi.Events()[0];
        EXPECT_EQ(c.errorId, error.errorId);
        EXPECT_EQ(c.errorMsg, error.errorMsg);
        EXPECT_EQ(3, error.requestId);
        EXPECT_TRUE(error.last);
        // "%s": the front, as registered.
        std::string expected = c.printed;
        size_t front = expected.find("%s");
        if (front != std::string::npos) {
            // Only the messages about the key block name the front; the other printed texts have
            // no "%s".
            expected.replace(front, 2, m_front.Address());
        }
        EXPECT_EQ(expected, printed);
        EXPECT_EQ(0, spi.Count("OnFrontConnected"));
        // The stalled session never sends a verification package; a 50 ms wait shows none.
        EXPECT_FALSE(m_front.WaitForPackage(0x3027, nullptr, 50));
        // Released and the connection dropped, so the next case starts on a new connection with a
        // fresh API.
        m_api->Release();
        m_api = nullptr;
        m_front.DropConnection();
    }
}

TEST_F(FrontSessionTest, VerificationRefusedOrRepeated)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // A repeated 0x3028 gives no second OnFrontConnected.
    m_front.SendPackage(0x3028, 0, 0, 0, CUserApiFront::RspInfo(0, ""));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(1, m_spi.Count("OnFrontConnected"));
    // A repeated 0x3026 is answered again (the front verifies it), still one OnFrontConnected.
    ASSERT_TRUE(m_front.WaitForPackage(0x3027, nullptr));
    m_front.SendPackage(
        0x3026, 0, 0, 0,
        Concat({CUserApiFront::RspInfo(0, ""),
                CUserApiFront::RspApiHandshake(CUserApiFront::PrivateEncrypt(kDataKey), 128)}));
    ASSERT_TRUE(m_front.WaitForPackage(0x3027, nullptr));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(1, m_spi.Count("OnFrontConnected"));
    // A refusal reports 4040 with the plain text.
    m_front.SendPackage(0x3028, 0, 0, 8, CUserApiFront::RspInfo(3, "no"));
    // Three OnRspError so far: two sync markers and the refusal.
    ASSERT_TRUE(m_spi.WaitFor("OnRspError", 3));
    TSpiEvent error = m_spi.Events()[m_spi.Events().size() - 1];
    EXPECT_EQ(4040, error.errorId);
    EXPECT_EQ("KRV:API Front shake hand err", error.errorMsg);
    EXPECT_EQ(8, error.requestId);
    // Without an error record the package is ignored.
    m_front.SendPackage(0x3026, 0, 0, 0, TFrontBytes());
    m_front.SendPackage(0x3028, 0, 0, 0, TFrontBytes());
    ASSERT_NO_FATAL_FAILURE(Sync());
    // Four: the empty 0x3026 and 0x3028 added none, only this Sync's marker.
    EXPECT_EQ(4, m_spi.Count("OnRspError"));
}

TEST_F(FrontSessionTest, ChallengeAnsweredOnceWithTheCode)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcReqAuthenticateField auth;
    memset(&auth, 0, sizeof(auth));
    strcpy(auth.BrokerID, "9999");
    strcpy(auth.UserID, "user01");
    strcpy(auth.UserProductInfo, "prod");
    strcpy(auth.AuthCode, "0123456789abcdef");
    strcpy(auth.AppID, "app");
    // Each request's challenge is answered: one that fills the record's 128 characters
    // (its last byte is the last block's), then a shorter one (zeros after it).
    std::string fullWidth;
    // 128 characters cycling through the alphabet, so that every one of the eight blocks has text
    // in it.
    for (int i = 0; fullWidth.size() < 128; ++i) {
        fullWidth += static_cast<char>('a' + i % 26);
    }
    const struct
    {
        std::string challenge;
        int requestId;
    } rounds[] = {{fullWidth, 10}, {"Challenge-of-the-front-0123456789", 11}};
    // Each round uses two numbers on the dialog series, the request and the client's answer. Round
    // 0 sends 1 and 2, and round 1 sends 3 and 4.
    uint32_t sequence = 0;
    for (const auto& round : rounds) {
        SCOPED_TRACE("a challenge of " + std::to_string(round.challenge.size()) + " characters");
        ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, round.requestId));
        TFrontPackage request;
        ASSERT_TRUE(m_front.WaitForPackage(0x3010, &request));
        EXPECT_EQ(1, request.message.series);
        EXPECT_EQ(2 * sequence + 1, request.message.sequenceNumber);
        EXPECT_EQ(static_cast<uint32_t>(round.requestId), request.message.requestId);
        // The length 0x00FE is 254 = 11 + 16 + 11 + 129 + 4 + 33 + 1 + 49. The AuthCode is never
        // sent: its 129-byte slot at offset 38 is zero, and the code is used only to cipher the
        // answer.
        TFrontBytes expected = Concat({{0x10, 0x12, 0x00, 0xFE},
                                       Text("9999", 11),
                                       Text("user01", 16),
                                       Text("prod", 11),
                                       TFrontBytes(129, 0),
                                       {0, 0, 0, 0},
                                       Text("app", 33),
                                       {'4'},
                                       TFrontBytes(16 + 33, 0)});
        EXPECT_TRUE(SameBody(expected, request.message.body));

        // The challenge comes with an error record of 5 and is still answered.
        m_front.SendPackage(0x3011, 1, sequence + 1, static_cast<uint32_t>(round.requestId),
                            Concat({AuthInfoField(round.challenge.c_str(), 0, '0'),
                                    CUserApiFront::RspInfo(5, "x")}));
        TFrontPackage response;
        ASSERT_TRUE(m_front.WaitForPackage(0x3010, &response));
        EXPECT_EQ(2 * sequence + 2, response.message.sequenceNumber);
        EXPECT_EQ(static_cast<uint32_t>(round.requestId), response.message.requestId);
        std::string answer = ChallengeAnswer("0123456789abcdef", round.challenge.c_str());
        // The answer goes in the same 129-byte slot at stream offset 38: 128 ciphered characters,
        // then a zero byte.
        EXPECT_EQ(Concat({Text(answer.c_str(), 128), {0}}),
                  Slice(response.message.body, 4 + 38, 129))
            << "the answer: each 16-byte block of the challenge ciphered under the code";
        // In the answer, the byte at stream offset 204 is '0', where the request sent '4'.
        EXPECT_EQ('0', response.message.body[4 + 204]);
        ++sequence;
    }

    // A second challenge for the same request is not answered; the result is delivered.
    m_front.SendPackage(0x3011, 1, 3, 11, AuthInfoField("again", 0, '0'));
    m_front.SendPackage(0x3011, 1, 4, 11,
                        Concat({AuthInfoField("", 1, '1'), CUserApiFront::RspInfo(0, "ok")}));
    ASSERT_TRUE(m_spi.WaitFor("OnRspAuthenticate"));
    TSpiEvent result = m_spi.Last("OnRspAuthenticate");
    EXPECT_EQ("user01", result.text);
    EXPECT_EQ('1', result.appType);
    EXPECT_EQ(11, result.requestId);
    EXPECT_TRUE(result.last);
    EXPECT_EQ("ok", result.errorMsg);
    // No further 0x3010 in 100 ms: neither "again" nor the result was answered.
    EXPECT_FALSE(m_front.WaitForPackage(0x3010, nullptr, 100));
    // A challenge with no request outstanding is not answered either.
    m_front.SendPackage(0x3011, 1, 5, 12, AuthInfoField("late", 0, '0'));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_FALSE(m_front.WaitForPackage(0x3010, nullptr, 100));
    EXPECT_EQ(1, m_spi.Count("OnRspAuthenticate"));
}

// The authentication goes through the dialog flow and the login straight down the
// session; made back to back by one thread they reach the front in the order made,
// every time (many pairs issued without a pause, so the reactor is busy meanwhile).
TEST_F(FrontSessionTest, AuthenticateThenLoginReachTheFrontInThatOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcReqAuthenticateField auth;
    memset(&auth, 0, sizeof(auth));
    strcpy(auth.BrokerID, "9999");
    strcpy(auth.UserID, "user01");
    strcpy(auth.AuthCode, "0123456789abcdef");
    strcpy(auth.AppID, "app");
    CVemraFtdcReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "user01");
    strcpy(login.Password, "secret");
    // 200 pairs, each with request id 1000 + i on both its packages, so a swapped pair shows in
    // the ids as well as in the transaction ids.
    const int kPairs = 200;
    for (int i = 0; i < kPairs; i++) {
        ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, 1000 + i));
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 1000 + i));
    }
    // Waiting for every login also covers every authentication, since each is checked to come
    // before its login.
    for (int i = 0; i < kPairs; i++) {
        ASSERT_TRUE(m_front.WaitForPackage(0x3000, nullptr)) << "login " << i;
    }
    std::vector<TFrontPackage> order;
    // Only authentications (0x3010) and logins (0x3000) are kept; the handshake packages are left
    // out.
    for (const TFrontPackage& package : m_front.Packages()) {
        if (package.message.tid == 0x3010 || package.message.tid == 0x3000) {
            order.push_back(package);
        }
    }
    ASSERT_EQ(static_cast<size_t>(2 * kPairs), order.size());
    for (int i = 0; i < kPairs; i++) {
        const TFrontMessage& first = order[static_cast<size_t>(2 * i)].message;
        const TFrontMessage& second = order[static_cast<size_t>(2 * i + 1)].message;
        ASSERT_EQ(0x3010u, first.tid) << "pair " << i;
        ASSERT_EQ(0x3000u, second.tid) << "pair " << i;
        EXPECT_EQ(static_cast<uint32_t>(1000 + i), first.requestId);
        EXPECT_EQ(static_cast<uint32_t>(1000 + i), second.requestId);
        // The dialog flow numbers its packages as before: 1, 2, ... on series 1.
        EXPECT_EQ(1, first.series);
        // The i-th authentication is number i + 1 on series 1, and logins travel on series 0,
        // outside that numbering.
        EXPECT_EQ(static_cast<uint32_t>(i + 1), first.sequenceNumber);
        EXPECT_EQ(0, second.series);
    }
}

TEST_F(FrontSessionTest, AuthenticationAnswerWithoutRecord)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // An answer with only an error record is still delivered, with no record, error 9 and request
    // 13.
    m_front.SendPackage(0x3011, 0, 0, 13, CUserApiFront::RspInfo(9, "refused"));
    ASSERT_TRUE(m_spi.WaitFor("OnRspAuthenticate"));
    TSpiEvent result = m_spi.Last("OnRspAuthenticate");
    EXPECT_FALSE(result.hasRecord);
    EXPECT_EQ(9, result.errorId);
    EXPECT_EQ(13, result.requestId);
    EXPECT_TRUE(result.last);
}

TEST_F(FrontSessionTest, LoginPackageAndAnswer)
{
    // The counter files are written by hand. Two bytes of the day from CDate::DateToLong come
    // first, then a 4-byte count; Private.con holds 0xFA = 250.
    unsigned int oldDay = static_cast<unsigned int>(CDate::DateToLong("20240715"));
    unsigned char hi = static_cast<unsigned char>(oldDay >> 8),
                  lo = static_cast<unsigned char>(oldDay);
    WriteFileBytes(m_prefix + "TradingDay.con", {hi, lo, 0, 0, 0, 0});
    WriteFileBytes(m_prefix + "Private.con", {hi, lo, 0, 0, 0, 0xFA});
    Create();
    // Resume on the private topic sends the count from Private.con (250); quick on the public
    // topic sends −1.
    m_api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
    m_api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

    CVemraFtdcReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.TradingDay, "19990101");
    strcpy(login.BrokerID, "9999");
    strcpy(login.UserID, "user01");
    strcpy(login.Password, "ABCDEFGHIJKLMNOPqrst");
    strcpy(login.UserProductInfo, "prod");
    strcpy(login.InterfaceProductInfo, "caller");
    strcpy(login.ProtocolInfo, "callerproto");
    strcpy(login.MacAddress, "   ");
    strcpy(login.LoginRemark, "remark");
    login.ClientIPPort = 0x01020304;
    strcpy(login.ClientIPAddress, "10.0.0.1");
    // A copy to show that ReqUserLogin leaves the caller's record as it was, with the password
    // still plain.
    CVemraFtdcReqUserLoginField copy = login;
    ASSERT_EQ(0, m_api->ReqUserLogin(&login, 21));
    EXPECT_EQ(0, memcmp(&copy, &login, sizeof(login)));
    TFrontPackage request;
    ASSERT_TRUE(m_front.WaitForPackage(0x3000, &request));
    EXPECT_EQ(0, request.message.series);
    EXPECT_EQ(21u, request.message.requestId);
    EXPECT_EQ(5, request.message.fieldCount);
    const unsigned char plain[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                     'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    // The day sent is the one from TradingDay.con, not the caller's. Of the 20-character password,
    // the first 16 bytes go as one ciphered block and "qrst" stays plain in the remaining 25.
    TFrontBytes expected =
        Concat({{0x10, 0x02, 0x01, 0x05},
                Text("20240715", 9),
                Text("9999", 11),
                Text("user01", 16),
                AesBlock(kDataKey, plain),
                Text("qrst", 25),
                Text("prod", 11),
                Text("VEMRA User", 11),
                Text("FTDC 52", 11),
                Text("00:00:00:00:00:00", 21),
                TFrontBytes(41 + 16, 0),
                Text("remark", 36),
                {1, 2, 3, 4},
                // ClientIPAddress: only its first byte is cleared
                {0},
                Text("0.0.0.1", 32),
                // dissemination: series 1 count 0, 2 count 250, 3 quick -1, 4 count 0
                {0x10, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
                {0x10, 0x01, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFA},
                {0x10, 0x01, 0x00, 0x06, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF},
                {0x10, 0x01, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}});
    // Four dissemination fields follow the login field, five fields in all. Series 2 carries the
    // 250 read from Private.con, series 3 is quick (−1), and series 1 and 4 carry 0.
    ASSERT_TRUE(SameBody(expected, request.message.body)) << "the login request";

    CFTDRspUserLoginField answer;
    memset(&answer, 0, sizeof(answer));
    strcpy(answer.TradingDay, "20240716");
    CFTDQueryFreqField freq;
    freq.QueryFreq = 3;
    freq.FTDPkgFreq = 300;
    // Stamped on the answer, this becomes the login version that GetLoginVersion returns.
    m_front.SetVersion(16);
    m_front.SendPackage(0x3001, 0, 0, 21,
                        Concat({FieldOf(answer), CUserApiFront::RspInfo(0, ""), FieldOf(freq)}));
    ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin"));
    TSpiEvent result = m_spi.Last("OnRspUserLogin");
    EXPECT_EQ("20240716", result.text);
    EXPECT_EQ(21, result.requestId);
    EXPECT_TRUE(result.last);
    EXPECT_STREQ("20240716", m_api->GetTradingDay());
    EXPECT_EQ(16, m_api->GetLoginVersion());
    unsigned int day = static_cast<unsigned int>(CDate::DateToLong("20240716"));
    // The new day is written to every topic file with its count reset to 0, so Private.con's 250
    // of the old day is gone.
    Bytes dayFile = {
        static_cast<unsigned char>(day >> 8), static_cast<unsigned char>(day), 0, 0, 0, 0};
    EXPECT_EQ(dayFile, ReadFileBytes(m_prefix + "TradingDay.con"));
    EXPECT_EQ(dayFile, ReadFileBytes(m_prefix + "Private.con"));
    EXPECT_EQ(dayFile, ReadFileBytes(m_prefix + "Public.con"));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "DialogRsp.con"));
    CVemraFtdcFrontInfoField info;
    memset(&info, 0, sizeof(info));
    m_api->GetFrontInfo(&info);
    // QryFreq and FTDPkgFreq come from the answer's limits field.
    EXPECT_EQ(3, info.QryFreq);
    EXPECT_EQ(300, info.FTDPkgFreq);
    EXPECT_NE('\0', info.FrontAddress[0]);

    // A failed login answer changes no day but is delivered.
    strcpy(answer.TradingDay, "20240801");
    // A failed answer (error 1) is delivered, but its day is not taken.
    m_front.SendPackage(0x3001, 0, 0, 22,
                        Concat({FieldOf(answer), CUserApiFront::RspInfo(1, "bad")}));
    ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin", 2));
    EXPECT_STREQ("20240716", m_api->GetTradingDay());
    // One without its error record is dropped.
    m_front.SendPackage(0x3001, 0, 0, 23, FieldOf(answer));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(2, m_spi.Count("OnRspUserLogin"));
}

// The front's information read on an application thread, again and again, while the login
// answer brings the front's limits: the reader meets them once the answer is taken. It shares
// nothing with the API thread but what GetFrontInfo takes (its deadline is worked out before
// it starts), so under the thread sanitizer a limit written or read outside the object's
// request lock is reported.
TEST_F(FrontSessionTest, FrontInfoReadOnAnApplicationThreadWhileTheLoginAnswerArrives)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // Worked out before the reader starts, so the reader shares no state with the API thread other
    // than what GetFrontInfo touches.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestTimeLeftMs());
    std::atomic<bool> stop{false};
    std::atomic<bool> seen{false};
    CVemraFtdcFrontInfoField info;
    memset(&info, 0, sizeof(info));
    CJoiningThreads reader([&] { stop.store(true); });
    reader.Start([&] {
        while (!stop.load() && std::chrono::steady_clock::now() < end) {
            CVemraFtdcFrontInfoField read;
            memset(&read, 0, sizeof(read));
            m_api->GetFrontInfo(&read);
            // 300 is the FTDPkgFreq that Login's answer brings: the reader stops once the answer's
            // limits are visible.
            if (read.FTDPkgFreq == 300) {
                // info is written before seen is set, and the test reads it only after seeing seen
                // and joining the reader.
                info = read;
                seen.store(true);
                return;
            }
            std::this_thread::yield();
        }
    });
    ASSERT_NO_FATAL_FAILURE(Login("pw", 16, "20240716"));
    ASSERT_TRUE(WaitFor("the reader to meet the login's limits", [&] { return seen.load(); }));
    reader.JoinAll();
    EXPECT_EQ(1, info.QryFreq);
    EXPECT_EQ(300, info.FTDPkgFreq);
    EXPECT_NE('\0', info.FrontAddress[0]);
}

TEST_F(FrontSessionTest, PasswordsEncryptedByRequestAndLoginVersion)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcUserPasswordUpdateField update;
    memset(&update, 0, sizeof(update));
    strcpy(update.UserID, "user01");
    strcpy(update.OldPassword, "old");
    strcpy(update.NewPassword, "new-password-of-30-characters!");
    ASSERT_EQ(0, m_api->ReqUserPasswordUpdate(&update, 31));
    TFrontPackage sent;
    ASSERT_TRUE(m_front.WaitForPackage(0x300A, &sent));
    // "old" padded with zeros to one 16-byte block, the plain text of the ciphered slot.
    unsigned char oldPlain[16] = {'o', 'l', 'd'};
    unsigned char newPlain[16];
    memcpy(newPlain, "new-password-of-", 16);
    // Field 0x0304: BrokerID[11] at 0, UserID[16] at 11, OldPassword[41] at 27, NewPassword[41] at 68.
    EXPECT_EQ(AesBlock(kDataKey, oldPlain), Slice(sent.message.body, 4 + 27, 16));
    // Only the first 16 bytes of a password are ciphered; the remaining 25 of the 41-byte member
    // follow. They are zero here, since "old" fits in the first block.
    EXPECT_EQ(TFrontBytes(25, 0), Slice(sent.message.body, 4 + 43, 25));
    EXPECT_EQ(AesBlock(kDataKey, newPlain), Slice(sent.message.body, 4 + 68, 16));
    // The 30-character new password: 16 ciphered bytes, then its last 14 characters plain in the
    // remaining 25.
    EXPECT_EQ(Text("30-characters!", 25), Slice(sent.message.body, 4 + 84, 25));

    // Before a login answer of version 16 the account password travels plain.
    CVemraFtdcTradingAccountPasswordUpdateField account;
    memset(&account, 0, sizeof(account));
    strcpy(account.OldPassword, "acct-old");
    strcpy(account.NewPassword, "acct-new");
    ASSERT_EQ(0, m_api->ReqTradingAccountPasswordUpdate(&account, 32));
    ASSERT_TRUE(m_front.WaitForPackage(0x300E, &sent));
    // Field 0x2460: BrokerID[11] at 0, AccountID[13] at 11, OldPassword[41] at 24, NewPassword[41] at 65.
    EXPECT_EQ(Text("acct-old", 41), Slice(sent.message.body, 4 + 24, 41));

    ASSERT_NO_FATAL_FAILURE(Login("pw", 16, "20240716"));
    ASSERT_EQ(0, m_api->ReqTradingAccountPasswordUpdate(&account, 33));
    ASSERT_TRUE(m_front.WaitForPackage(0x300E, &sent));
    unsigned char acctPlain[16] = {'a', 'c', 'c', 't', '-', 'o', 'l', 'd'};
    // After a version-16 login, the same request sends its first 16 bytes ciphered under kDataKey.
    EXPECT_EQ(AesBlock(kDataKey, acctPlain), Slice(sent.message.body, 4 + 24, 16));
}

TEST_F(FrontSessionTest, EachHandshakeAnswerReplacesTheDataKey)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const struct
    {
        const char* name;
        TFrontBytes handshakeData;
        int dataLength;
        // Each case sends one handshake answer and then checks the next password change against
        // aesKey. The five-byte key is zero-padded to 16 bytes.
        TFrontBytes aesKey;  // the key the next password change must use
    } cases[] = {
        {"five-byte key",
         CUserApiFront::PrivateEncrypt({1, 2, 3, 4, 5}),
         128,
         {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"undecodable answer clears it", CUserApiFront::PrivateEncrypt(kDataKey), 0,
         TFrontBytes(16, 0)},
    };
    const unsigned char oldPlain[16] = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The console is captured because an undecodable answer prints; the capture is taken
        // before asserting, so a failed ASSERT does not end the test with the console still
        // captured.
        CConsoleCapture quiet;
        m_front.SendPackage(
            0x3026, 0, 0, 0,
            Concat({CUserApiFront::RspInfo(0, ""),
                    CUserApiFront::RspApiHandshake(c.handshakeData, c.dataLength)}));
        // The marker makes sure the handshake answer has been handled before the password change
        // is made.
        const bool synced = Synced();
        quiet.Take();
        ASSERT_TRUE(synced) << "the marker after the handshake answer never came back";
        CVemraFtdcUserPasswordUpdateField update;
        memset(&update, 0, sizeof(update));
        strcpy(update.OldPassword, "old");
        ASSERT_EQ(0, m_api->ReqUserPasswordUpdate(&update, 71));
        TFrontPackage sent;
        ASSERT_TRUE(m_front.WaitForPackage(0x300A, &sent));
        EXPECT_EQ(AesBlock(c.aesKey, oldPlain), Slice(sent.message.body, 4 + 27, 16));
    }
}

namespace {

// The members that the bank requests share: BankAccount[41] at stream offset 211,
// BankPassWord[41] at 252, AccountID[13] at 293, Password[41] at 306, UserID[16] at 355.
template <class TRecord>
TRecord BankRecord()
{
    TRecord record;
    memset(&record, 0, sizeof(record));
    strcpy(record.BankAccount, "6222-0001");
    strcpy(record.BankPassWord, "bank-pw");
    strcpy(record.AccountID, "acct01");
    strcpy(record.Password, "future-pw");
    strcpy(record.UserID, "user01");
    return record;
}

}  // namespace

TEST_F(FrontSessionTest, BankRequestsEncryptBothPasswordsFromVersion16)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcReqTransferField transfer = BankRecord<CVemraFtdcReqTransferField>();
    CVemraFtdcReqQueryAccountField query = BankRecord<CVemraFtdcReqQueryAccountField>();
    const CVemraFtdcReqTransferField transferCopy = transfer;
    const CVemraFtdcReqQueryAccountField queryCopy = query;
    const unsigned char bankPlain[16] = {'b', 'a', 'n', 'k', '-', 'p', 'w'};
    const unsigned char futurePlain[16] = {'f', 'u', 't', 'u', 'r', 'e', '-', 'p', 'w'};
    const struct
    {
        uint8_t loginVersion;
        bool encrypted;
    } logins[] = {{16, true}, {15, false}};
    for (const auto& login : logins) {
        SCOPED_TRACE(login.loginVersion);
        // Logging in again with version 15 takes the session back from 16, so the second round
        // must send plain passwords.
        ASSERT_NO_FATAL_FAILURE(Login("pw", login.loginVersion, "20240716"));
        ASSERT_EQ(0, m_api->ReqFromBankToFutureByFuture(&transfer, 61));
        ASSERT_EQ(0, m_api->ReqFromFutureToBankByFuture(&transfer, 62));
        ASSERT_EQ(0, m_api->ReqQueryBankAccountMoneyByFuture(&query, 63));
        const struct
        {
            unsigned int tid;
            // FID and stream length: 0x034A = 842 for the two transfers and 0x02A7 = 679 for the
            // query. The body is 4 + that length, one field.
            TFrontBytes fieldHeader;  // FID, stream length
        } sent[] = {{0x1800B, {0x28, 0x07, 0x03, 0x4A}},
                    {0x1800D, {0x28, 0x07, 0x03, 0x4A}},
                    {0x18019, {0x28, 0x19, 0x02, 0xA7}}};
        for (const auto& s : sent) {
            TFrontPackage package;
            ASSERT_TRUE(m_front.WaitForPackage(s.tid, &package)) << std::hex << s.tid;
            const TFrontBytes& body = package.message.body;
            ASSERT_EQ(4u + ((s.fieldHeader[2] << 8) | s.fieldHeader[3]), body.size());
            EXPECT_EQ(s.fieldHeader, Slice(body, 0, 4));
            EXPECT_EQ(Text("6222-0001", 41), Slice(body, 4 + 211, 41));
            EXPECT_EQ(Text("acct01", 13), Slice(body, 4 + 293, 13));
            EXPECT_EQ(Text("user01", 16), Slice(body, 4 + 355, 16));
            if (login.encrypted) {
                // At version 16, each password is ciphered in its first 16 bytes, with zeros in
                // the remaining 25 of its 41.
                EXPECT_EQ(AesBlock(kDataKey, bankPlain), Slice(body, 4 + 252, 16));
                EXPECT_EQ(TFrontBytes(25, 0), Slice(body, 4 + 268, 25));
                EXPECT_EQ(AesBlock(kDataKey, futurePlain), Slice(body, 4 + 306, 16));
                EXPECT_EQ(TFrontBytes(25, 0), Slice(body, 4 + 322, 25));
            } else {
                EXPECT_EQ(Text("bank-pw", 41), Slice(body, 4 + 252, 41));
                EXPECT_EQ(Text("future-pw", 41), Slice(body, 4 + 306, 41));
            }
        }
    }
    // Encryption works on the wire copy, and the caller's records are unchanged byte for byte.
    EXPECT_EQ(0, memcmp(&transferCopy, &transfer, sizeof(transfer)));
    EXPECT_EQ(0, memcmp(&queryCopy, &query, sizeof(query)));

    // A login naming a MAC address sends it as given (stream offset 110 of the login field).
    CVemraFtdcReqUserLoginField named;
    memset(&named, 0, sizeof(named));
    // The leading blank is kept: a given MAC is sent exactly as written, unlike the all-blank one
    // of LoginPackageAndAnswer, which became zeros.
    strcpy(named.MacAddress, " 0A:1B:2C:3D:4E:5F");
    ASSERT_EQ(0, m_api->ReqUserLogin(&named, 64));
    TFrontPackage login;
    ASSERT_TRUE(m_front.WaitForPackage(0x3000, &login));
    EXPECT_EQ(Text(" 0A:1B:2C:3D:4E:5F", 21), Slice(login.message.body, 4 + 110, 21));
}

TEST_F(FrontSessionTest, QueryLimitsOnTheQueryFlow)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ASSERT_NO_FATAL_FAILURE(Login("pw", 15, "20240716"));
    CVemraFtdcQryOrderField qry;
    memset(&qry, 0, sizeof(qry));
    CVemraFtdcQryMaxOrderVolumeField max;
    memset(&max, 0, sizeof(max));
    EXPECT_EQ(0, m_api->ReqQryOrder(&qry, 41));
    // −2 while the first query is outstanding; ReqQryMaxOrderVolume is not held back by it.
    EXPECT_EQ(-2, m_api->ReqQryOrder(&qry, 42));
    EXPECT_EQ(0, m_api->ReqQryMaxOrderVolume(&max, 43));
    TFrontPackage sent;
    ASSERT_TRUE(m_front.WaitForPackage(0x8000, &sent));
    // Queries travel on series 4. Only the first was sent: 50 ms pass with no second 0x8000.
    EXPECT_EQ(4, sent.message.series);
    EXPECT_EQ(41u, sent.message.requestId);
    ASSERT_TRUE(m_front.WaitForPackage(0x4011, &sent));
    EXPECT_EQ(2u, sent.message.sequenceNumber);
    EXPECT_FALSE(m_front.WaitForPackage(0x8000, nullptr, 50));

    m_front.SendPackage(0x8001, 4, 1, 41, CUserApiFront::RspInfo(0, ""));
    ASSERT_TRUE(m_spi.WaitFor("OnRspQryOrder"));
    // The answer ends the outstanding query, but QueryFreq is 1 and second 5000 has had its query,
    // hence −3.
    EXPECT_EQ(-3, m_api->ReqQryOrder(&qry, 44));  // limit 1 in this second
    // The next second's allowance lets the query go at once.
    g_seconds++;
    EXPECT_EQ(0, m_api->ReqQryOrder(&qry, 45));
    ASSERT_NO_FATAL_FAILURE(Sync());
    // The one query answer on series 4 is counted in QueryRsp.con.
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 1}), ReadFileBytes(m_prefix + "QueryRsp.con"));
}

namespace {

// The count (last four bytes) of a counter file.
int CountInFile(const std::string& path)
{
    // −1 for any file not six bytes long; otherwise the big-endian count after the 2-byte day.
    Bytes file = ReadFileBytes(path);
    if (file.size() != 6) {
        return -1;
    }
    return static_cast<int>(ReadBigEndian32(file.data() + 2));
}

// In each OnRtnOrder (API reactor thread) reads the counts the private and the public
// topic files hold at that moment.
class CCountReadingSpi : public CRecordingSpi
{
public:
    explicit CCountReadingSpi(const std::string& prefix) : m_prefix(prefix) {}

    struct TSeen
    {
        std::string orderRef;
        int privateCount;
        int publicCount;
        bool operator==(const TSeen& other) const
        {
            return orderRef == other.orderRef && privateCount == other.privateCount &&
                   publicCount == other.publicCount;
        }
    };

    void OnRtnOrder(CVemraFtdcOrderField* order) override
    {
        // Read before taking the lock, so the lock guards only the vector.
        TSeen seen = {order->OrderRef, CountInFile(m_prefix + "Private.con"),
                      CountInFile(m_prefix + "Public.con")};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
    }
    std::vector<TSeen> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::string m_prefix;
    std::mutex m_mutex;
    std::vector<TSeen> m_seen;
};

// Lets gtest print a TSeen by its fields when the comparison fails.
void PrintTo(const CCountReadingSpi::TSeen& seen, std::ostream* out)
{
    *out << seen.orderRef << ": private " << seen.privateCount << ", public " << seen.publicCount;
}

}  // namespace

// A pushed return is counted in its topic's file only once every callback of its package
// has returned: an application that dies inside OnRtnOrder is sent that return again
// when it resumes from the file.
TEST_F(FrontSessionTest, PushedReturnIsCountedAfterItsCallbacks)
{
    // 250 and 7: the next private return is 251 and the next public one is 8.
    WriteFileBytes(m_prefix + "Private.con", {0x3F, 0x87, 0, 0, 0, 0xFA});  // 250
    WriteFileBytes(m_prefix + "Public.con", {0x3F, 0x87, 0, 0, 0, 0x07});   // 7
    // Held by m_ownSpi, so the object outlives the API's threads until TearDown.
    CCountReadingSpi* spi = new CCountReadingSpi(m_prefix);
    m_ownSpi.reset(spi);
    Create();
    m_api->RegisterSpi(spi);
    m_api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
    m_api->SubscribePublicTopic(VEMRA_TERT_RESUME);
    m_api->Init();
    ASSERT_TRUE(spi->WaitFor("OnFrontConnected"));

    struct TReturn
    {
        uint16_t series;
        uint32_t sequenceNumber;
        std::vector<const char*> orderRefs;
    };
    const TReturn returns[] = {
        {2, 251, {"a"}},
        {3, 8, {"b"}},
        {2, 252, {"c", "d"}},  // two records: both callbacks before the count
        {3, 9, {"e"}},
    };
    for (const TReturn& r : returns) {
        TFrontBytes body;
        for (const char* ref : r.orderRefs) {
            CFTDOrderField order;
            memset(&order, 0, sizeof(order));
            strcpy(order.OrderRef, ref);
            // Several records in one package: the "c", "d" return has both in one body.
            body = Concat({body, FieldOf(order)});
        }
        ASSERT_TRUE(m_front.SendPackage(0xF001, r.series, r.sequenceNumber, 0, body));
    }
    // The marker comes back once every return before it is handled and counted.
    m_front.SendPackage(0x0001, 0, 0, 999, CUserApiFront::RspInfo(0, "sync"));
    // The marker comes after all four returns, so every callback and count is done when it
    // answers.
    ASSERT_TRUE(spi->WaitForRequest("OnRspError", 999, 1));

    // "a" sees private 250, since 251 is counted only after its callback. "c" and "d" both see
    // 251, their package counted once after both. "e" sees public 8, the count of "b".
    const std::vector<CCountReadingSpi::TSeen> expected = {
        {"a", 250, 7}, {"b", 251, 7}, {"c", 251, 8}, {"d", 251, 8}, {"e", 252, 8}};
    EXPECT_EQ(expected, spi->Seen());
    EXPECT_EQ(Bytes({0x3F, 0x87, 0, 0, 0, 252}), ReadFileBytes(m_prefix + "Private.con"));
    EXPECT_EQ(Bytes({0x3F, 0x87, 0, 0, 0, 9}), ReadFileBytes(m_prefix + "Public.con"));
}

TEST_F(FrontSessionTest, DisconnectAndNextSession)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    ASSERT_NO_FATAL_FAILURE(Login("pw", 16, "20240716"));
    CVemraFtdcQryOrderField qry;
    memset(&qry, 0, sizeof(qry));
    ASSERT_EQ(0, m_api->ReqQryOrder(&qry, 41));
    // An answer on the dialog series, numbered 1, counted in DialogRsp.con.
    m_front.SendPackage(0x3011, 1, 1, 0,
                        CUserApiFront::RspInfo(0, ""));  // counted on the dialog series
    ASSERT_TRUE(m_spi.WaitFor("OnRspAuthenticate"));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 1}), ReadFileBytes(m_prefix + "DialogRsp.con"));

    // Shared with the callback, which the API thread may run until TearDown's release (the
    // release's own disconnection included), after an ASSERT has ended the test.
    auto fromCallback = std::make_shared<std::atomic<int>>(0);
    m_spi.SetOnFrontDisconnected([this, fromCallback] {
        CVemraFtdcUserPasswordUpdateField update;
        memset(&update, 0, sizeof(update));
        // A request from inside OnFrontDisconnected is refused with −1: the session is already
        // gone.
        fromCallback->store(m_api->ReqUserPasswordUpdate(&update, 50));
    });
    CConsoleCapture output;
    m_front.DropConnection();
    const bool disconnected = m_spi.WaitFor("OnFrontDisconnected");
    std::string printed = output.Take();
    ASSERT_TRUE(disconnected) << "the dropped connection was never called back";
    // The session's address, its id (%5d) and the reason 0x1001 (%5d).
    EXPECT_THAT(
        printed,
        testing::ContainsRegex(
            "CVemraFtdcUserApiImplBase::OnSessionDisconnected"
            "\\[0x[0-9a-f]+\\]\\[( {4}[0-9]| {3}[0-9]{2}| {2}[0-9]{3}| [0-9]{4}|-?[0-9]{5,})\\]"
            "\\[ 4097\\]\n"));
    EXPECT_EQ(-1, fromCallback->load());
    EXPECT_EQ(0x1001, m_spi.Last("OnFrontDisconnected").param);

    // A new session comes without any call from the test, over a second connection.
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", 2)) << "no new session after the loss";
    EXPECT_EQ(2, m_front.ConnectionCount());
    // The new session starts with no login: version 0, dialog count 0, and the default limits of
    // INT_MAX and 1 in place of the login's.
    EXPECT_EQ(0, m_api->GetLoginVersion());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "DialogRsp.con"));
    CVemraFtdcFrontInfoField info;
    memset(&info, 0, sizeof(info));
    m_api->GetFrontInfo(&info);
    EXPECT_EQ(INT_MAX, info.FTDPkgFreq);
    EXPECT_EQ(1, info.QryFreq);
    // No query outstanding on the new session.
    EXPECT_EQ(0, m_api->ReqQryOrder(&qry, 42));
    std::vector<TFrontPackage> packages = m_front.Packages();
    int handshakes = 0;
    for (const TFrontPackage& p : packages) {
        handshakes += p.message.tid == 0x3025 ? 1 : 0;
    }
    // One handshake for each connection.
    EXPECT_EQ(2, handshakes);
}

// A connection lost before its handshake completed is a failed attempt: the next comes
// 5000 ms later on the monotonic clock (held here, so only the test moves it), however
// fast the front drops or spoils its connections.
TEST_F(FrontSessionTest, ConnectionLostBeforeItsHandshakeIsRetriedAfterFiveSeconds)
{
    const struct
    {
        const char* name;
        std::function<void(CScriptedStubServer&)> script;
        // reason is the code OnFrontDisconnected gives, and failed is the text the front's line on
        // standard error ends with.
        int reason;          // of OnFrontDisconnected
        const char* failed;  // the reason on the line naming the front
    } fronts[] = {
        {"accepts and closes", [](CScriptedStubServer& front) { front.Close(); }, 0x1001,
         "closed before the handshake completed"},
        // A frame header with an extension length of 1, which no frame can have.
        {"answers junk",
         [](CScriptedStubServer& front) {
             // Four bytes that are not a frame, then the connection is kept open for 200 ms, so
             // the client's own check ends it.
             front.Send({0x01, 0x01, 0x00, 0x00}).HoldOpen(200);
         },
         0x2003, "answered bytes that are not a frame before the handshake completed"},
    };
    for (const auto& f : fronts) {
        SCOPED_TRACE(f.name);
        // The monotonic clock is held for the case, so the 5000 ms pass only when the test
        // advances it.
        CMonotonicClockTestAccess::CHold hold;
        CScriptedStubServer front;
        f.script(front);
        front.Start(8);
        CRecordingSpi spi;
        m_prefix = MakeTempPrefix();
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&spi);
        std::string address = "tcp://" + front.GetAddress();
        m_api->RegisterFront(&address[0]);
        CReactor* connect = CUserApiImplTestAccess::GetConnectReactorForTest(m_api);
        // Two passes of the API reactor, then of the connect reactor, then the API reactor again.
        // Work one hands to the other has run by then, and a retry due now would have started.
        auto settle = [&] {
            return m_api->GetReactor()->WaitForPasses(2, TestTimeLeftMs()) &&
                   connect->WaitForPasses(2, TestTimeLeftMs()) &&
                   m_api->GetReactor()->WaitForPasses(2, TestTimeLeftMs());
        };
        // Each such connection names the front on standard error, one line a loss.
        const std::string line = "Front " + address + " not reached: " + f.failed + "\n";
        // What each loss showed, checked once the console is no longer captured.
        struct TLoss
        {
            bool disconnected = false;
            int reason = 0;
            bool settled = false;
            std::string written;
            int accepted = 0;             // once the loss has settled
            // accepted is taken once the loss settles, acceptedBeforeRetry 4999 ms later, and
            // retried 1 ms after that. The first two must equal next, and the third must see next
            // + 1.
            int acceptedBeforeRetry = 0;  // 4999 ms later
            bool retried = false;         // 1 ms more
            bool AsExpected(const std::string& line, int reason, int next) const
            {
                return disconnected && this->reason == reason && settled && written == line &&
                       accepted == next && acceptedBeforeRetry == next && retried;
            }
        };
        std::vector<TLoss> losses;
        {
            CConsoleCapture quiet;
            CConsoleCapture lines(CConsoleCapture::STANDARD_ERROR);
            m_api->Init();
            // Three losses in a row show the delay holds for every retry, not only the first.
            for (int next = 1; next <= 3; ++next) {
                TLoss loss;
                loss.disconnected = spi.WaitFor("OnFrontDisconnected", next);
                if (!loss.disconnected) {
                    losses.push_back(loss);
                    break;
                }
                loss.reason = spi.Last("OnFrontDisconnected").param;
                loss.settled = settle();
                loss.written = lines.Take();
                loss.accepted = front.GetAccepted();
                // 4999 ms is one short of the delay, so no new connection may be accepted yet.
                CMonotonicClockTestAccess::AdvanceForTest(4999);
                loss.settled = settle() && loss.settled;
                loss.acceptedBeforeRetry = front.GetAccepted();
                // A fresh capture, so that the next loss's line is taken alone.
                lines.Start();
                CMonotonicClockTestAccess::AdvanceForTest(1);
                loss.retried = WaitFor([&] { return front.GetAccepted() == next + 1; });
                losses.push_back(loss);
                // The first loss that went wrong ends the loop, since later waits would each run
                // out.
                if (!loss.AsExpected(line, f.reason, next)) {
                    break;
                }
            }
            // Released while the console is still captured, so its output stays off the test's.
            m_api->Release();
            m_api = nullptr;
        }
        // Checked only once the captures have ended, so gtest's messages reach the console.
        for (size_t i = 0; i < losses.size(); i++) {
            const int next = static_cast<int>(i) + 1;
            SCOPED_TRACE(next);
            const TLoss& loss = losses[i];
            EXPECT_TRUE(loss.disconnected);
            EXPECT_EQ(f.reason, loss.reason);
            EXPECT_TRUE(loss.settled) << "a reactor pass never came";
            EXPECT_EQ(line, loss.written);
            EXPECT_EQ(next, loss.accepted);
            EXPECT_EQ(next, loss.acceptedBeforeRetry);
            EXPECT_TRUE(loss.retried);
        }
        EXPECT_EQ(0, spi.Count("OnFrontConnected"));
        // A front that failed ends the test: the next would wait on what this one broke.
        if (HasFailure()) {
            return;
        }
    }
}

// A session whose handshake completed is replaced at once when it is lost.
TEST_F(FrontSessionTest, ConnectionLostAfterItsHandshakeIsReplacedAtOnce)
{
    // The clock is held: a replacement that waited on the monotonic clock would never come.
    CMonotonicClockTestAccess::CHold hold;
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    for (int next = 2; next <= 4; ++next) {
        SCOPED_TRACE(next);
        CConsoleCapture quiet;
        m_front.DropConnection();
        bool connected = m_spi.WaitFor("OnFrontConnected", next);
        quiet.Take();
        ASSERT_TRUE(connected) << "the lost session was not replaced";
        EXPECT_EQ(next, m_front.ConnectionCount());
    }
}

// After Init the application registers nothing, from a callback on the API thread as from
// any other thread: the fronts stay those registered before, and no name server is taken.
TEST_F(FrontSessionTest, RegistrationFromACallbackDoesNothing)
{
    struct CRegisteringSpi : CRecordingSpi
    {
        CVemraFtdcUserApi* api = nullptr;
        // Runs on the API thread once the session is up. Both registrations must be ignored there,
        // as after Init on any thread.
        void OnFrontConnected() override
        {
            char front[] = "tcp://127.0.0.1:1";
            char nameServer[] = "tcp://127.0.0.1:2";
            api->RegisterFront(front);
            api->RegisterNameServer(nameServer);
            CRecordingSpi::OnFrontConnected();
        }
    };
    auto* spi = new CRegisteringSpi();
    m_ownSpi.reset(spi);
    Create();
    spi->api = m_api;
    m_api->RegisterSpi(spi);
    m_api->Init();
    ASSERT_TRUE(spi->WaitFor("OnFrontConnected"));
    // Still the one front registered before Init, and no name server was taken up.
    EXPECT_EQ(1, m_api->GetConnecterManager()->GetConnecterCount());
    EXPECT_FALSE(m_api->IsNameServerMode());
}

TEST_F(FrontSessionTest, NameServerGetsTheUserBlockAndGivesTheFront)
{
    std::string address = m_front.Address();
    int port = std::stoi(address.substr(address.rfind(':') + 1));
    CScriptedStubServer ns;
    // The name server expects the 28-byte user block (11 + 16 + 1) and answers with the front's
    // address: four address bytes, then the port low byte first. Port 5000 (0x1388) goes as 0x88,
    // 0x13.
    ns.Expect(28)
        .Send({0x01, 0x01, 127, 0, 0, 1, static_cast<uint8_t>(port & 0xFF),
               static_cast<uint8_t>(port >> 8)})
        .HoldOpen(3000);
    ns.Start();
    m_api = static_cast<CVemraFtdcUserApiImpl*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
    m_api->RegisterSpi(&m_spi);
    std::string nsAddress = "tcp://" + ns.GetAddress();
    m_api->RegisterNameServer(&nsAddress[0]);
    CVemraFtdcFensUserInfoField info;
    memset(&info, 0, sizeof(info));
    strcpy(info.BrokerID, "1234567890");
    // Sixteen characters and no terminator: only the first 15 are taken.
    memcpy(info.UserID, "ABCDEFGHIJKLMNOP", 16);  // no NUL: only 15 characters are taken
    info.LoginMode = 'M';
    m_api->RegisterFensUserInfo(&info);
    // A null registration is ignored, so the block sent is still the one above.
    m_api->RegisterFensUserInfo(nullptr);
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", 1));
    // The broker's 11 bytes, the user's 16 with its 15 characters, and the login mode.
    EXPECT_EQ(Concat({Text("1234567890", 11), Text("ABCDEFGHIJKLMNO", 16), {'M'}}), ns.Received());
}

TEST_F(FrontSessionTest, HeartbeatWarningAfterSixtySilentSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    // 61000 ms of silence on the monotonic clock, past the sixty seconds after which the warning
    // comes.
    CMonotonicClockTestAccess::AdvanceForTest(61000);
    ASSERT_TRUE(m_spi.WaitFor("OnHeartBeatWarning"));
    // The warning's parameter is at least 60, and the session is not dropped for it.
    EXPECT_GE(m_spi.Last("OnHeartBeatWarning").param, 60);
    EXPECT_EQ(0, m_spi.Count("OnFrontDisconnected"));
}
