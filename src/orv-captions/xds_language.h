#pragma once
/// Language names for the user interface: the English name of an ISO 639-2
/// code (DVB subtitle and caption service languages), and the check of a DVB
/// TTML stream's xml:lang values against its PMT language.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::captions {

/// The English name of a three-letter language code in any case ("ENG" gives
/// "English"); nothing for codes of other lengths and unknown codes.
std::optional<std::string_view> language_name(std::string_view code);

/// The xml:lang values of a stream's documents that disagree with its PMT
/// language (an ISO 639-2 code), in document order, unchanged, joined by
/// ", "; nothing when all agree. A value agrees when its primary subtag (the
/// text before the first "-" or "_"), in any case, is the two-letter code of
/// the PMT language or the PMT code itself. Empty values declare no language
/// and are left out.
std::optional<std::string> mismatched_languages(std::string_view pmt_language,
                                                std::span<const std::string> document_languages);

} // namespace orv::captions
