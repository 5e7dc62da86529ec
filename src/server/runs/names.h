// Who owns a name: lookalike names are one name, and a name's owner proves
// it with the key the name's first publication gave.
#pragma once

#include <string>

namespace runs {

// What a name is the same as: its confusable skeleton (Unicode's), taken
// after NFKC and case folding, twice, so that "Ada", "ADA", "Аda" with a
// Cyrillic А and "Ada" with a joiner inside all have the skeleton "ada".
// Blanks of every kind count as one space, and the marks that sit on a
// letter count for nothing: "A  da" is "A da"'s, "Adạ" and "Ādá" are "Ada"'s.
std::string name_skeleton(const std::string& name);
// Which rules made the skeletons a store keeps: a store whose skeletons an
// earlier version made has them made again.
inline constexpr int kSkeletonRules = 2;

// Whether a character shows as blank space: every Unicode space, and the
// fillers that show as one (Hangul's, the braille blank).
bool is_blank(char32_t point);

// A new name's key: 128 random bits as 32 hexadecimal digits.
std::string new_name_key();
// What the site keeps of a key: never the key itself.
std::string name_key_hash(const std::string& key);
// Whether two keys' hashes are the same (never when empty), in a time
// that does not depend on where they differ.
bool same_key_hash(const std::string& hash, const std::string& other);

}  // namespace runs
