// Who owns a name: lookalike names are one name, and a name's owner proves
// it with the key the name's first publication gave.
#pragma once

#include <string>

namespace runs {

// What a name is the same as: its confusable skeleton (Unicode's), taken
// after NFKC and case folding, twice, so that "Ada", "ADA", "Аda" with a
// Cyrillic А and "Ada" with a joiner inside all have the skeleton "ada".
std::string name_skeleton(const std::string& name);

// A new name's key: 128 random bits as 32 hexadecimal digits.
std::string new_name_key();
// What the site keeps of a key: never the key itself.
std::string name_key_hash(const std::string& key);
// Whether two keys' hashes are the same (never when empty), in a time
// that does not depend on where they differ.
bool same_key_hash(const std::string& hash, const std::string& other);

}  // namespace runs
