// Numbers of the feed's text records are read as strtod and strtol read them, bit for bit,
// whatever the text: a table of texts the two kinds of reader could tell apart (space, '+',
// hexadecimal, infinities, NaNs, out of range, cut exponents, long digits, the bounds of short
// decimals), randomised values in the forms a feed writes and in others and short decimals
// about every bound, each in every rounding mode, and under a locale whose decimal point is
// a comma where one can be made.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/DeathTestChild.h"
#include "support/TempDir.h"
#include "userapi_qe/NearZeroRule.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

namespace {

// The numeric field reader looks at a field's first 63 characters.
const size_t kNumericLook = 63;

// A package whose window is text and the field's '^'.
class CField
{
public:
    explicit CField(const std::string& text)
    {
        m_package.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
        char* head = m_package.AllocateMax();
        memcpy(head, text.data(), text.size());
        head[text.size()] = '^';
        m_package.SetData(head, static_cast<int>(text.size() + 1));
    }
    double Double()
    {
        int position = 0;
        return m_package.getFieldAsDouble(position);
    }
    long Long()
    {
        int position = 0;
        return m_package.getFieldAsLong(position);
    }

private:
    CUdpMDPackage m_package;
};

// Whether the package reads the field as strtod and strtol read it, bit for bit; what differs
// goes to misread.
bool ReadAsTheCLibraryReads(const std::string& text, std::vector<std::string>* misread)
{
    const std::string looked = text.substr(0, kNumericLook);
    const double expected = ApplyNearZeroRule(strtod(looked.c_str(), nullptr));
    const double got = CField(text).Double();
    const long expectedLong = strtol(looked.c_str(), nullptr, 10);
    const long gotLong = CField(text).Long();
    if (memcmp(&expected, &got, sizeof(double)) == 0 && expectedLong == gotLong) {
        return true;
    }
    char line[256];
    snprintf(line, sizeof(line), "\"%s\": %a read as %a, %ld as %ld", text.c_str(), expected, got,
             expectedLong, gotLong);
    misread->push_back(line);
    return false;
}

const char* const kTexts[] = {
    // The forms a feed writes.
    "0",
    "1",
    "-1",
    "70000.500",
    "-70000.500",
    "0.000",
    "-0.000",
    "3500010000.000",
    "2147483647",
    "-2147483648",
    "0.001",
    "123456789.123",
    // Read by strtod and strtol alone.
    " 1.5",
    "\t-2",
    "+1.5",
    "+7",
    "-+1",
    "0x1p3",
    "0X1P-3",
    "-0x10",
    "0x",
    "0xg",
    "inf",
    "-inf",
    "INF",
    "infinity",
    "-Infinity",
    "nan",
    "-nan",
    "NAN(123)",
    "nan(",
    ".5",
    "-.5",
    ".",
    "-.",
    // Cut or followed by other characters.
    "1.",
    "1e",
    "1e+",
    "1e-",
    "1E5",
    "1e+5x",
    "12abc",
    "1,5",
    "1.5.5",
    "-",
    "",
    "--1",
    "1 2",
    // Out of range, and the edges of the range.
    "1e400",
    "-1e400",
    "1e-400",
    "4.9e-324",
    "2.4703282292062327e-324",
    "2.2250738585072011e-308",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "99999999999999999999999999",
    // Halfway and near-halfway, and the near-zero rule's edge.
    "9007199254740993",
    "9007199254740993.0000000001",
    "0.1",
    "0.30000000000000004",
    "1e-9",
    "-1e-9",
    "0.000000000999999",
    "1.0000000000000000000000000000000000000000000000000001",
    // The edges of short decimals: 2^53 and its neighbours as digits, 15 to 20 significant
    // digits, 18 to 23 digits after the point, exponents about 22, zeros and signs.
    "9007199254740992",
    "9007199254740991.5",
    "900719925474099.3",
    "9007199254740994",
    "9007199254740995",
    "18014398509481985",
    "1844674407370955161.5",
    "18446744073709551617",
    "9999999999999999999",
    "0.9999999999999999999",
    "12345.678901234567",
    "0.000000000000000001",
    "0.0000000000000000001",
    "9.000000000000000001",
    "-0.000000000000000009",
    "0.0000000000000000000001",
    "0.00000000000000000000001",
    "4.0000000000000000000001",
    "1e22",
    "1e23",
    "9007199254740993e-22",
    "1.5e-23",
    "-0",
    "-0.",
    "0.",
    "-0.000000",
    "000000000000000000000000000000000012.5",
    "-00070000.500",
    "0000000000000000001",
    "-000000000000000000001",
    "999999999999999999",
    "-999999999999999999",
    // Longer than the reader looks.
    "1234567890123456789012345678901234567890123456789012345678901234567890",
    "0.000000000000000000000000000000000000000000000000000000000000001234",
};

// An optional '-' and 1 to 21 digits (at times 16 or 17 about 2^53 or 2^54, at times after
// leading zeros) with 0 to 24 of them after a point: either side of every bound of the
// reader of short decimals.
std::string ShortDecimal(std::mt19937_64& random)
{
    std::string digits;
    if (random() % 3 == 0) {
        const uint64_t near = (1ULL << 53) - 4096 + random() % 8192;
        digits = std::to_string(near + (random() % 2) * (1ULL << 53));
    } else {
        for (int n = 1 + static_cast<int>(random() % 21); n > 0; n--) {
            digits += static_cast<char>('0' + random() % 10);
        }
    }
    if (random() % 4 == 0) {
        digits.insert(0, std::string(1 + random() % 6, '0'));
    }
    const size_t fraction = random() % 25;
    if (digits.size() <= fraction) {
        digits.insert(0, std::string(fraction + 1 - digits.size(), '0'));
    }
    std::string text = random() % 3 == 0 ? "-" : "";
    text += digits.substr(0, digits.size() - fraction);
    if (fraction > 0 || random() % 4 == 0) {
        text += '.';
    }
    return text + digits.substr(digits.size() - fraction);
}

std::vector<std::string> RandomTexts()
{
    std::mt19937_64 random(39);
    std::vector<std::string> texts;
    char text[512];
    const char* const formats[] = {"%.3f", "%.17g", "%.6e", "%a", "%.0f", "%.20f"};
    const char* const prefixes[] = {"", "", "", "-", "+", " "};
    for (int i = 0; i < 20000; i++) {
        double value;
        if (i % 2 == 0) {
            // Prices as a feed has them: a few decimals, up to 1e10.
            value = static_cast<double>(random() % 10000000000000ULL) / 1000.0;
        } else {
            uint64_t bits = random();
            memcpy(&value, &bits, sizeof(value));
            if (!std::isfinite(value)) {
                value = 1.0;
            }
        }
        const char* format = formats[random() % 6];
        const char* prefix = prefixes[random() % 6];
        std::string written = prefix;
        snprintf(text, sizeof(text), format, value);
        written += text;
        texts.push_back(written);
        // Digits, a point, an exponent and a tail drawn at random.
        std::string drawn = random() % 4 == 0 ? "-" : "";
        for (int digits = 1 + static_cast<int>(random() % 30); digits > 0; digits--) {
            drawn += static_cast<char>('0' + random() % 10);
        }
        if (random() % 2 == 0) {
            drawn += '.';
            for (int digits = static_cast<int>(random() % 20); digits > 0; digits--) {
                drawn += static_cast<char>('0' + random() % 10);
            }
        }
        if (random() % 3 == 0) {
            drawn += "e" + std::to_string(static_cast<int>(random() % 800) - 400);
        }
        if (random() % 5 == 0) {
            drawn += "x1";
        }
        texts.push_back(drawn);
        snprintf(text, sizeof(text), "%ld", static_cast<long>(random()) >> (random() % 64));
        texts.push_back(text);
        texts.push_back(ShortDecimal(random));
    }
    return texts;
}

// The texts of the table and the random ones the package reads otherwise than the C library.
std::vector<std::string> MisreadTexts()
{
    std::vector<std::string> misread;
    for (const char* text : kTexts) {
        ReadAsTheCLibraryReads(text, &misread);
    }
    for (const std::string& text : RandomTexts()) {
        ReadAsTheCLibraryReads(text, &misread);
    }
    return misread;
}

std::string FirstOf(const std::vector<std::string>& lines)
{
    std::string first;
    for (size_t i = 0; i < lines.size() && i < 10; i++) {
        first += lines[i] + "\n";
    }
    return first;
}

}  // namespace

TEST(UdpMDNumberTextTest, ReadAsTheCLibraryReadsInEveryRoundingMode)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, fesetround(mode));
        const std::vector<std::string> misread = MisreadTexts();
        fesetround(FE_TONEAREST);
        EXPECT_TRUE(misread.empty()) << misread.size() << " misread, first:\n" << FirstOf(misread);
    }
}

// Under a locale whose decimal point is a comma strtod reads "1,5" as 1.5 and "70000.500" as
// 70000: so do the package's readers. The locale is made for the test (localedef) when the
// system has none and its sources are there, else the test is skipped; it is taken in a
// child process, as loading a locale from a directory of one's own leaves memory the leak
// checker would report.
TEST(UdpMDNumberTextTest, ReadAsTheCLibraryReadsUnderADecimalComma)
{
    const char* const name = "de_DE.UTF-8";
    std::string made;
    locale_t installed = newlocale(LC_NUMERIC_MASK, name, nullptr);
    if (installed != nullptr) {
        freelocale(installed);
    } else {
        // Under the program's scratch directory, which goes with it.
        made = MakeTempDir("vemra_locale_");
        ASSERT_FALSE(made.empty()) << "no temporary directory under " << TempBase();
        made.pop_back();  // without the trailing '/'
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + made + "/" + name + " >/dev/null 2>&1";
        if (system(command.c_str()) != 0) {
            GTEST_SKIP() << "no locale with a decimal comma here";
        }
    }
    // In the child: the readers under the comma; exits 0 when nothing is misread.
    auto readUnderTheComma = [&] {
        if (!made.empty()) {
            setenv("LOCPATH", made.c_str(), 1);
        }
        locale_t comma = newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (comma == nullptr || uselocale(comma) == nullptr ||
            strcmp(nl_langinfo(RADIXCHAR), ",") != 0) {
            EndChild(2, "no decimal comma: the locale %s could not be taken in the child", name);
        }
        std::vector<std::string> misread = MisreadTexts();
        for (const char* text : {"1,5", "70000.500"}) {
            ReadAsTheCLibraryReads(text, &misread);
        }
        if (CField("1,5").Double() != 1.5 || CField("70000.500").Double() != 70000.0) {
            misread.push_back("1,5 or 70000.500 misread");
        }
        EndChild(misread.empty() ? 0 : 1, "%zu misread\n%s", misread.size(),
                 FirstOf(misread).c_str());
    };
    EXPECT_EXIT(readUnderTheComma(), ::testing::ExitedWithCode(0), "^0 misread");
}
