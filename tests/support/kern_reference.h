// The pair kerning of a well-formed face read the plain way, as the reference for the font
// reader's tests: every lookup of GPOS's 'kern' features, each pair subtable expanded into
// glyph pairs; in a lookup the first nonzero record of a pair counts, lookups add up. It
// trusts every offset and count: installed faces only.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// Summed nonzero kerning per glyph pair (first << 16 | second) of the glyphs marked used.
std::map<uint32_t, int32_t> kern_reference_pairs(const std::string &font, uint32_t face_offset,
                                                 const std::vector<bool> &used);
