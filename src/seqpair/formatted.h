#pragma once

#include <cstdint>
#include <string>

namespace tavelo {

// Plain text of an alignment given as two gapped strings of equal length:
// blocks of at most `width` columns (all columns in one block when width is
// 0 or negative), each the slice of gapped A, a match line and the slice of
// gapped B on three lines, blocks separated by one empty line, no line feed
// at the end. Match line: ' ' where either string holds '-', '|' where both
// hold the same residue, '.' where they differ.
std::string format_alignment(const std::string& gapped_a, const std::string& gapped_b,
                             int32_t width);

}  // namespace tavelo
