/*
 * Reduces names to skeletons, so that lookalikes compare equal, and makes, hashes and compares the
 * keys that prove who owns a name. A skeleton comes from passing the text repeatedly through
 * plain(), folded() and ICU's confusable mapping, with is_blank() deciding what counts as a space.
 * A failure in ICU or in the random source throws std::runtime_error rather than giving a partial
 * result.
 */
#include "server/runs/names.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "server/runs/service.h"

namespace runs {
namespace {

// Besides case, this folding removes characters that are ignorable by default, such as joiners.
// The instance is used only if fetching it succeeded, and the one check afterwards covers both
// steps.
icu::UnicodeString folded(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc_casefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::UnicodeString result = U_SUCCESS(status) ? nfkc_casefold->normalize(text, status) : icu::UnicodeString();
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU cannot fold a name: ") + u_errorName(status));
    return result;
}

// The text with its blanks as single spaces, none at either end, and
// without the marks that sit on its letters (taken apart from them first).
icu::UnicodeString plain(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString apart = U_SUCCESS(status) ? nfd->normalize(text, status) : icu::UnicodeString();
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU cannot take a name apart: ") + u_errorName(status));
    icu::UnicodeString result;
    bool space = false;
    // Steps by code point, not by UTF-16 unit, so a character stored as a surrogate pair is read
    // once and whole.
    for (int32_t at = 0; at < apart.length(); at = apart.moveIndex32(at, 1)) {
        const UChar32 point = apart.char32At(at);
        const auto category = u_charType(point);
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK)
            continue;
        if (is_blank(static_cast<char32_t>(point))) {
            // A blank is only remembered here and written when a later character follows. Leading
            // blanks are forgotten because the result is still empty, and trailing ones are never
            // written: " A  da " gives "A da".
            space = !result.isEmpty();
            continue;
        }
        if (space)
            result.append(static_cast<UChar>(' '));
        space = false;
        result.append(point);
    }
    return result;
}

icu::UnicodeString skeleton(const USpoofChecker* checker, const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    uspoof_getSkeletonUnicodeString(checker, 0, text, result, &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU cannot make a name's skeleton: ") + u_errorName(status));
    return result;
}

}  // namespace

// Stored skeletons are compared with fresh ones, so a change to any step here also needs a new
// kSkeletonRules.
std::string name_skeleton(const std::string& name)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), &uspoof_close);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU's spoof checker: ") + u_errorName(status));
    // Once is not always enough: "0" becomes "O", which folds to "o".
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    for (int round = 0; round < 2; ++round)
        text = skeleton(checker.get(), folded(plain(text)));
    std::string utf8;
    // The confusable mapping can itself bring in combining marks, so the text is made plain once
    // more at the end.
    return plain(text).toUTF8String(utf8);
}

bool is_blank(char32_t point)
{
    // Hangul's fillers (choseong, jungseong, the compatibility and half-width
    // ones) and the braille pattern with no dots draw as empty space.
    constexpr char32_t kFillers[] = {0x115F, 0x1160, 0x3164, 0xFFA0, 0x2800};
    // NEL is a control, refused as one, never trimmed away.
    return (u_isUWhiteSpace(static_cast<UChar32>(point)) && point != 0x85) ||
           std::find(std::begin(kFillers), std::end(kFillers), point) != std::end(kFillers);
}

std::string new_name_key()
{
    std::array<unsigned char, 16> bits{};
    // RAND_bytes reports success as 1; anything else throws, so no key is made from bytes that
    // were not filled.
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1)
        throw std::runtime_error("no random bits for a name's key");
    return hex_of(bits.data(), bits.size());
}

// Hashes the key's text, not the bits it spells, so the same digits in another case give another
// hash.
std::string name_key_hash(const std::string& key)
{
    return sha256_hex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

bool same_key_hash(const std::string& hash, const std::string& other)
{
    // Two empty hashes would compare equal over zero bytes, hence the first test. The sizes must
    // match before CRYPTO_memcmp, which reads hash.size() bytes from both.
    return !hash.empty() && other.size() == hash.size() && CRYPTO_memcmp(other.data(), hash.data(), hash.size()) == 0;
}

}  // namespace runs
