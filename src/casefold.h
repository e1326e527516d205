// Unicode simple case folding (the C and S mappings), used wherever paths and names are
// compared ignoring case.
#pragma once

#include <string>
#include <string_view>

namespace veko {

// s with every character replaced by its simple case fold; bytes that are not valid UTF-8
// are kept as they are.
std::string foldCase(std::string_view s);
// True when a and b are equal character by character after simple case folding; bytes that
// are not UTF-8 must match exactly.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace veko
